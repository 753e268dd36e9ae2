#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One line in the log (server/log) for a request: time, client, method, target, status, body
// bytes, and a note when there is one. Bytes a client could use to forge lines
// are shown as "?".
void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes, std::string_view note = {});

// One line for adds refused by the rate limit that no request line has shown.
void LogRefusedAdds(std::string_view clientKey, std::uint64_t count);
