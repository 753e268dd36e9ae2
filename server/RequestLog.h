#pragma once

#include <cstddef>
#include <string_view>

// One line on stderr for a request: time, client, method, target, status, body bytes.
// Bytes a client could use to forge lines are shown as "?".
void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes);
