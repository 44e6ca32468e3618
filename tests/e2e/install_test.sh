#!/usr/bin/env bash
# cmake --install into a scratch prefix other than the configured one:
# everything lands where the desktop and the programs look for it, the
# desktop entries name the files where they really are, and the package's
# uninstall script removes exactly what was installed.
#   install_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d /tmp/norvane-install-XXXXXX)
launched=()
cleanup() {
  local pid
  for pid in "${launched[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
# A space in the prefix: the entries must quote what they run.
prefix="$scratch/pre fix"

fail() { echo "FAIL: $*" >&2; exit 1; }

configured=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$build/CMakeCache.txt")
[ "$configured" != "$prefix" ] || fail "the scratch prefix is the configured one"

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log"; fail "install"; }

# The notifier, its skin where the resolver looks from bin/ (../share/norvane/res),
# the example settings and the desktop entries.
[ -x "$prefix/bin/NorvaneClient" ] || fail "bin/NorvaneClient"
for image in login_bg.png logo.png login_input.png popup_bg.png tray_colour.png tray_grey.png app_icon.png; do
  [ -f "$prefix/bin/../share/norvane/res/$image" ] || fail "share/norvane/res/$image"
done
[ -f "$prefix/share/norvane/norvane.ini.example" ] || fail "norvane.ini.example"
[ -f "$prefix/share/applications/norvane.desktop" ] || fail "norvane.desktop"
# The icon in the hicolor theme at each size the theme lists, each PNG
# really of its folder's size, and the scalable one; none of it among the
# skin.
icons="$prefix/share/icons/hicolor"
png_size() {
  /usr/bin/env python3 - "$1" <<'PY'
import struct, sys
with open(sys.argv[1], "rb") as f:
    head = f.read(24)
ok = head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR"
print("%dx%d" % struct.unpack(">II", head[16:24]) if ok else "not a PNG")
PY
}
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  png="$icons/$size/apps/norvane.png"
  [ -f "$png" ] || fail "hicolor $size icon"
  [ "$(png_size "$png")" = "$size" ] || fail "hicolor $size icon is $(png_size "$png")"
done
grep -q "<svg" "$icons/scalable/apps/norvane.svg" 2>/dev/null || fail "hicolor scalable icon"
[ ! -e "$prefix/share/norvane/res/icons" ] || fail "theme icons copied into the skin"
# The Uninstaller and the script it starts, side by side.
helper=$(dirname "$(find "$prefix" -name Uninstaller -type f | head -n 1)")
[ -x "$helper/Uninstaller" ] || fail "Uninstaller"
[ -x "$helper/uninstaller.sh" ] || fail "uninstaller.sh next to the Uninstaller"

# Every entry is valid and names files that exist under this prefix.
# entry_value FILE KEY: the value of KEY in the [Desktop Entry] group, with
# the string escapes undone; entry_program FILE: the program of Exec.
entry_value() {
  /usr/bin/env python3 - "$1" "$2" <<'PY'
import sys, configparser
p = configparser.RawConfigParser(delimiters=("=",), interpolation=None)
p.optionxform = str
p.read(sys.argv[1], encoding="utf-8")
v = p.get("Desktop Entry", sys.argv[2], fallback="")
print(v.replace("\\s", " ").replace("\\n", "\n").replace("\\\\", "\\"))
PY
}
entry_program() {
  /usr/bin/env python3 - "$(entry_value "$1" Exec)" <<'PY'
import sys, shlex
print(shlex.split(sys.argv[1].replace("%%", "%"))[0])
PY
}
declare -A expected_program=(
  [norvane.desktop]="$prefix/bin/NorvaneClient"
  [norvane-uninstall.desktop]="$helper/Uninstaller"
)
for name in "${!expected_program[@]}"; do
  entry="$prefix/share/applications/$name"
  [ -f "$entry" ] || fail "$name not installed"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$entry" || fail "$name does not validate"
  fi
  program=$(entry_program "$entry")
  [ "$program" = "${expected_program[$name]}" ] || fail "$name: Exec runs '$program'"
  [ -x "$program" ] || fail "$name: Exec program missing"
  tryexec=$(entry_value "$entry" TryExec)
  [ -x "$tryexec" ] || fail "$name: TryExec '$tryexec' missing"
  # The icon by its theme name, as the notifications send it.
  icon=$(entry_value "$entry" Icon)
  [ "$icon" = norvane ] || fail "$name: Icon is '$icon', not the theme name"
  if grep -rqF -- "$configured/" "$entry"; then fail "$name names the configured prefix"; fi
done

# pids_of PATH: processes whose executable is PATH.
pids_of() {
  local link pid
  for link in /proc/[0-9]*/exe; do
    [ "$(readlink "$link" 2>/dev/null)" = "$1" ] || continue
    pid=${link#/proc/}; echo "${pid%/exe}"
  done
}
# gio starts what the entries name: each program comes up (headless, with
# data of its own) and is ended again.
if command -v gio >/dev/null 2>&1; then
  for name in "${!expected_program[@]}"; do
    program=${expected_program[$name]}
    # A runtime folder of its own keeps it apart from any notifier running.
    mkdir -p -m 700 "$scratch/run"
    QT_QPA_PLATFORM=offscreen APPDATA="$scratch/appdata" NORVANE_SETTINGS="$scratch/none.ini" \
      XDG_RUNTIME_DIR="$scratch/run" TMPDIR="$scratch/run" \
      gio launch "$prefix/share/applications/$name" >"$scratch/gio.log" 2>&1 \
      || { cat "$scratch/gio.log"; fail "gio launch $name"; }
    pids=""
    for _ in $(seq 1 300); do
      pids=$(pids_of "$program")
      [ -z "$pids" ] || break
      sleep 0.1
    done
    [ -n "$pids" ] || fail "gio launch $name: $program did not start"
    for pid in $pids; do launched+=("$pid"); kill "$pid" 2>/dev/null || true; done
  done
fi

# Something of the user's in the shared folder stays; everything else goes.
echo "user settings" >"$prefix/share/norvane/norvane.ini"
echo keep >"$prefix/bin/other-program"
"$helper/uninstaller.sh" || fail "uninstaller.sh exit status"
[ ! -e "$prefix/bin/NorvaneClient" ] || fail "NorvaneClient left behind"
[ ! -e "$prefix/share/norvane/res" ] || fail "res left behind"
[ ! -e "$prefix/share/norvane/norvane.ini.example" ] || fail "example left behind"
[ ! -e "$prefix/share/applications/norvane.desktop" ] || fail "desktop entry left behind"
left=$(find "$prefix/share/icons" -name 'norvane.*' 2>/dev/null)
[ -z "$left" ] || fail "icons left behind: $left"
[ ! -e "$helper" ] || fail "helper folder left behind"
[ -f "$prefix/share/norvane/norvane.ini" ] || fail "user settings removed"
[ -f "$prefix/bin/other-program" ] || fail "a file of another package removed"
echo "install layout and uninstall script: ok"
