# Runs at install time (install(CODE), cpack included): writes the desktop entry with the launcher's
# path under the prefix being installed to, which cpack sets only then. Expects OMBRAX_APP_ID,
# OMBRAX_DESKTOP_TEMPLATE, OMBRAX_BINDIR and OMBRAX_DATADIR.
if(IS_ABSOLUTE "${OMBRAX_BINDIR}")
  set(exe "${OMBRAX_BINDIR}/ombrax-launcher")
else()
  set(exe "${CMAKE_INSTALL_PREFIX}/${OMBRAX_BINDIR}/ombrax-launcher")
endif()

# The Exec value by the Desktop Entry rules: a path holding a reserved character is quoted, with
# " ` $ \ escaped inside the quotes; then the value is a string, where each backslash doubles again,
# and a literal % is written %%.
# GLib looks the program up before undoing %%, so a path holding "%" is started through env.
set(exec "${exe}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "\"" "\\\"" exec "${exec}")
string(REPLACE "`" "\\`" exec "${exec}")
string(REPLACE "$" "\\$" exec "${exec}")
string(REPLACE "\\" "\\\\" exec "${exec}")
string(REPLACE "%" "%%" exec "${exec}")
string(REGEX MATCH "[] \t\n\"'\\><~|&;$*?#()`%[]" reserved "${exe}")
if(NOT reserved STREQUAL "")
  set(exec "\"${exec}\"")
endif()
if(exe MATCHES "%")
  set(exec "env ${exec}")
endif()
set(OMBRAX_DESKTOP_EXEC "${exec}")

set(dir "${OMBRAX_DATADIR}")
if(NOT IS_ABSOLUTE "${dir}")
  set(dir "${CMAKE_INSTALL_PREFIX}/${dir}")
endif()
set(entry "$ENV{DESTDIR}${dir}/applications/${OMBRAX_APP_ID}.desktop")
message(STATUS "Installing: ${entry}")
configure_file("${OMBRAX_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${entry}")
