#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// What the log says of one answered request.
struct RequestRecord {
    std::string_view client;
    std::string_view method; // "-" when the request line could not be read
    std::string_view target;
    unsigned status = 0;
    std::size_t bodyBytes = 0;
    std::int64_t durationMicros = -1; // from its first byte to its answer; -1: unknown
    std::string_view reason;          // of a refusal (4xx, 5xx), one line
    std::string_view note;            // anything else worth saying
};

enum class LogFormat { Text, Json };

// "TIME CLIENT METHOD TARGET STATUS BYTES DURATIONus [REASON] [NOTE]": bytes a
// client could forge a line with are shown as "?", and the method and target
// are cut at 200 bytes.
std::string TextLogLine(std::string_view time, const RequestRecord& record);

// One JSON object: time, client, method, target, status, bytes, duration_us,
// and reason and note when there are: every byte a client chose is escaped
// (a byte past ASCII as \u00XX), so a line is always one valid object.
std::string JsonLogLine(std::string_view time, const RequestRecord& record);
