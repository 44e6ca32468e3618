# Runs at install time (install(CODE) in app/CMakeLists.txt): writes the
# desktop entries with the paths of the prefix used for this installation,
# which may differ from the configured one (cmake --install --prefix P).
#
# Expects NORVANE_PACKAGING_DIR, NORVANE_STAGE_DIR and the install folders
# NORVANE_BINDIR, NORVANE_LIBEXECDIR, NORVANE_DATADIR (relative to the
# prefix, or absolute) from the caller.

function(norvane_full_dir dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

# A string value of a desktop entry: backslashes doubled, line breaks
# escaped.
function(norvane_desktop_string value out)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# An Exec program path: quoted when it holds a reserved character, with
# the characters that are special inside quotes escaped; '%' doubled as
# field codes require; then the string escapes of any value.
function(norvane_desktop_exec path out)
  string(REPLACE "%" "%%" path "${path}")
  if(path MATCHES "[] \t\"'\\\\><~|&;$*?#()`[]")
    string(REPLACE "\\" "\\\\" path "${path}")
    string(REPLACE "\"" "\\\"" path "${path}")
    string(REPLACE "`" "\\`" path "${path}")
    string(REPLACE "$" "\\$" path "${path}")
    set(path "\"${path}\"")
  endif()
  norvane_desktop_string("${path}" path)
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

norvane_full_dir("${NORVANE_BINDIR}" bindir)
norvane_full_dir("${NORVANE_LIBEXECDIR}" libexecdir)
norvane_full_dir("${NORVANE_DATADIR}" datadir)

set(client "${bindir}/NorvaneClient")
set(uninstaller "${libexecdir}/norvane/Uninstaller")
norvane_desktop_exec("${client}" NORVANE_CLIENT_EXEC)
norvane_desktop_exec("${uninstaller}" NORVANE_UNINSTALLER_EXEC)
norvane_desktop_string("${client}" NORVANE_CLIENT_PATH)
norvane_desktop_string("${uninstaller}" NORVANE_UNINSTALLER_PATH)

set(entries)
foreach(name norvane.desktop norvane-uninstall.desktop)
  configure_file("${NORVANE_PACKAGING_DIR}/${name}.in" "${NORVANE_STAGE_DIR}/${name}" @ONLY)
  list(APPEND entries "${NORVANE_STAGE_DIR}/${name}")
endforeach()
# file(INSTALL) adds DESTDIR and records the files in the install manifest.
file(INSTALL DESTINATION "${datadir}/applications" TYPE FILE FILES ${entries})
