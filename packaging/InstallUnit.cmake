# Run by `cmake --install` and cpack: makes the service unit for the prefix being
# installed to and installs it where systemd looks for units of that prefix.
# In: QUELVARIN_UNIT_TEMPLATE, QUELVARIN_UNIT_MADE, QUELVARIN_BINDIR.
if(IS_ABSOLUTE "${QUELVARIN_BINDIR}")
    set(QUELVARIN_SERVICE_BINARY "${QUELVARIN_BINDIR}/quelvarin-highscores")
else()
    set(QUELVARIN_SERVICE_BINARY "${CMAKE_INSTALL_PREFIX}/${QUELVARIN_BINDIR}/quelvarin-highscores")
endif()
configure_file("${QUELVARIN_UNIT_TEMPLATE}" "${QUELVARIN_UNIT_MADE}" @ONLY)

# Debian 12 keeps packaged units in /lib/systemd/system; systemd also reads
# /usr/local/lib/systemd/system for a /usr/local install.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(unit_dir "/lib/systemd/system")
else()
    set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()
file(INSTALL "${QUELVARIN_UNIT_MADE}" DESTINATION "${unit_dir}")
