# Run while installing (see CMakeLists.txt): writes the desktop entry for the prefix being
# installed to and installs it. Given KV_DESKTOP_TEMPLATE, KV_DESKTOP_WORK_DIR, KV_BINDIR and
# KV_DATADIR; CMAKE_INSTALL_PREFIX is the install-time prefix.
if(IS_ABSOLUTE "${KV_BINDIR}")
    set(program "${KV_BINDIR}/kalvenor")
else()
    set(program "${CMAKE_INSTALL_PREFIX}/${KV_BINDIR}/kalvenor")
endif()

# An Exec key's program is quoted when it holds a character that the entry format reserves;
# the characters that would need escapes inside the quotes are not taken: the entry then
# names the program alone and relies on PATH.
if(program MATCHES "^[A-Za-z0-9/._+-]+$")
    set(KV_DESKTOP_EXEC "${program}")
elseif(program MATCHES "[\"`$\\\\%\n]")
    message(WARNING "The desktop entry names the program without its path: '${program}' "
                    "cannot be written in an Exec key; it must be on PATH.")
    set(KV_DESKTOP_EXEC "kalvenor")
else()
    set(KV_DESKTOP_EXEC "\"${program}\"")
endif()

# One work file per prefix: installs into different prefixes may run at the same time.
string(MD5 prefix_key "${CMAKE_INSTALL_PREFIX}")
set(entry "${KV_DESKTOP_WORK_DIR}/${prefix_key}/kalvenor.desktop")
configure_file("${KV_DESKTOP_TEMPLATE}" "${entry}" @ONLY)
file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/${KV_DATADIR}/applications" TYPE FILE
     FILES "${entry}")
