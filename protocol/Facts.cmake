# The protocol's facts that the build needs, read from their one home in the
# headers of protocol/, so that CMake and the code cannot drift apart:
#   QUELVARIN_SCRIPT_PATH     the script's path (Script.h: ScriptPath)
#   QUELVARIN_NICK_MAX_BYTES  the longest nick (Nick.h: MaxNickBytes)
function(quelvarin_read_fact header pattern variable)
    file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/${header} lines REGEX "${pattern}")
    if(NOT lines MATCHES "${pattern}")
        message(FATAL_ERROR "protocol/${header} names no ${variable}")
    endif()
    set(${variable} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
quelvarin_read_fact(Script.h "ScriptPath = \"([^\"]+)\"" QUELVARIN_SCRIPT_PATH)
quelvarin_read_fact(Nick.h "MaxNickBytes = ([0-9]+)" QUELVARIN_NICK_MAX_BYTES)
# A change to either header configures the tree again.
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_CURRENT_LIST_DIR}/Script.h ${CMAKE_CURRENT_LIST_DIR}/Nick.h)
