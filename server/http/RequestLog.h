#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// One line in the log (server/log) for a request: time, client, method, target, status, body
// bytes, the time from its first byte to its answer when known ("123us"), the
// one-line reason of a refusal, and a note when there is one. Bytes a client
// could use to forge lines are shown as "?".
void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes, std::string_view note = {},
                std::int64_t durationMicros = -1, std::string_view reason = {});

// One line for adds refused by the rate limit that no request line has shown.
void LogRefusedAdds(std::string_view clientKey, std::uint64_t count);
