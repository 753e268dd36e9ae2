# Run by `cmake --install` and cpack: makes the service unit for the prefix being
# installed to and installs it where systemd reads units.
# In: QUELVARIN_UNIT_TEMPLATE, QUELVARIN_UNIT_MADE, QUELVARIN_SOCKET_UNIT (installed as
# it is), QUELVARIN_BINDIR, QUELVARIN_UNIT_DIR.
if(IS_ABSOLUTE "${QUELVARIN_BINDIR}")
    set(QUELVARIN_SERVICE_BINARY "${QUELVARIN_BINDIR}/quelvarin-highscores")
else()
    set(QUELVARIN_SERVICE_BINARY "${CMAKE_INSTALL_PREFIX}/${QUELVARIN_BINDIR}/quelvarin-highscores")
endif()
configure_file("${QUELVARIN_UNIT_TEMPLATE}" "${QUELVARIN_UNIT_MADE}" @ONLY)

# A user's own install (--prefix ~/.local) cannot write systemd's folder and
# needs no system unit: it is left out with a line that says how to get it.
set(unit_dir_writable TRUE)
if("$ENV{DESTDIR}" STREQUAL "" AND IS_DIRECTORY "${QUELVARIN_UNIT_DIR}")
    execute_process(COMMAND test -w "${QUELVARIN_UNIT_DIR}" RESULT_VARIABLE not_writable)
    if(not_writable)
        set(unit_dir_writable FALSE)
    endif()
endif()
if(unit_dir_writable)
    file(INSTALL "${QUELVARIN_UNIT_MADE}" "${QUELVARIN_SOCKET_UNIT}"
         DESTINATION "${QUELVARIN_UNIT_DIR}")
else()
    message(STATUS "Not installing quelvarin-highscores.service and .socket: "
                   "${QUELVARIN_UNIT_DIR} is not writable (install as root, or set "
                   "QUELVARIN_SYSTEMD_UNIT_DIR)")
endif()
