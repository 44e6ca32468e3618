#!/usr/bin/env bash
# cmake --install into a scratch prefix: everything lands where the desktop
# and the programs look for it, and the package's uninstall script removes
# exactly what was installed.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d /tmp/norvane-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix

fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }

# The notifier, its skin where the resolver looks from bin/ (../share/norvane/res),
# the example settings, the desktop entries and the icon.
[ -x "$prefix/bin/NorvaneClient" ] || fail "bin/NorvaneClient"
for image in login_bg.png logo.png login_input.png popup_bg.png tray_colour.png tray_grey.png app_icon.png; do
  [ -f "$prefix/bin/../share/norvane/res/$image" ] || fail "share/norvane/res/$image"
done
[ -f "$prefix/share/norvane/norvane.ini.example" ] || fail "norvane.ini.example"
[ -f "$prefix/share/applications/norvane.desktop" ] || fail "norvane.desktop"
grep -q '^Exec=NorvaneClient$' "$prefix/share/applications/norvane.desktop" || fail "desktop Exec"
grep -q '^Icon=norvane$' "$prefix/share/applications/norvane.desktop" || fail "desktop Icon"
[ -f "$prefix/share/pixmaps/norvane.png" ] || fail "icon"
# The Uninstaller and the script it starts, side by side.
helper=$(dirname "$(find "$prefix" -name Uninstaller -type f | head -n 1)")
[ -x "$helper/Uninstaller" ] || fail "Uninstaller"
[ -x "$helper/uninstaller.sh" ] || fail "uninstaller.sh next to the Uninstaller"
grep -q "^Exec=.*/Uninstaller$" "$prefix/share/applications/norvane-uninstall.desktop" || fail "uninstall entry"

# Something of the user's in the shared folder stays; everything else goes.
echo "user settings" >"$prefix/share/norvane/norvane.ini"
echo keep >"$prefix/bin/other-program"
"$helper/uninstaller.sh" || fail "uninstaller.sh exit status"
[ ! -e "$prefix/bin/NorvaneClient" ] || fail "NorvaneClient left behind"
[ ! -e "$prefix/share/norvane/res" ] || fail "res left behind"
[ ! -e "$prefix/share/norvane/norvane.ini.example" ] || fail "example left behind"
[ ! -e "$prefix/share/applications/norvane.desktop" ] || fail "desktop entry left behind"
[ ! -e "$prefix/share/pixmaps/norvane.png" ] || fail "icon left behind"
[ ! -e "$helper" ] || fail "helper folder left behind"
[ -f "$prefix/share/norvane/norvane.ini" ] || fail "user settings removed"
[ -f "$prefix/bin/other-program" ] || fail "a file of another package removed"
echo "install layout and uninstall script: ok"
