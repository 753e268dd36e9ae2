/*
 * Builds the log's fields for one request, or for a batch of refused adds, and hands them to Log
 * as a single line. The fields are views, so the numbers are written into buffers on the caller's
 * stack that must live until Log returns.
 */
#include "server/http/RequestLog.h"

#include "server/log/Log.h"

#include <array>
#include <charconv>
#include <ctime>

namespace
{

// A number as text, in a buffer of the caller's.
std::string_view Decimal(std::array<char, 24>& buffer, std::uint64_t value)
{
    // 24 bytes hold any 64-bit value, which has at most 20 digits, so the result of to_chars needs
    // no check.
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

} // namespace

void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes, std::string_view note,
                std::int64_t durationMicros, std::string_view reason)
{
    std::array<char, 24> statusText{};
    std::array<char, 24> bytesText{};
    std::array<char, 24> durationText{};
    // Eight is the exact maximum: five fields that are always there, plus duration, reason and
    // note. Another field needs a larger array.
    std::array<LogField, 8> fields{};
    std::size_t count = 0;
    fields[count++] = {"client", client};
    fields[count++] = {"method", method.empty() ? "-" : method, true};
    fields[count++] = {"target", target.empty() ? "-" : target, true};
    fields[count++] = {"status", Decimal(statusText, status)};
    fields[count++] = {"bytes", Decimal(bytesText, bodyBytes)};
    // A negative duration, the default, means that it is not known, and the field is left out.
    if (durationMicros >= 0) {
        // "123us": the text form says its unit; the JSON form takes the number.
        const std::string_view digits =
            Decimal(durationText, static_cast<std::uint64_t>(durationMicros));
        // The unit goes right behind the digits in the same buffer: 123 becomes "123us", a view of
        // 5 bytes. Even 20 digits leave room for it.
        durationText[digits.size()] = 'u';
        durationText[digits.size() + 1] = 's';
        fields[count++] = {"duration", {durationText.data(), digits.size() + 2}};
    }
    if (!reason.empty())
        fields[count++] = {"reason", reason};
    if (!note.empty())
        fields[count++] = {"note", note};
    Log(LogLine{std::time(nullptr), true, std::span<const LogField>(fields.data(), count)});
}

void LogRefusedAdds(std::string_view clientKey, std::uint64_t count)
{
    std::array<char, 24> countText{};
    // Kept in a named string because the field below only views it.
    const std::string note = "(" + std::string(Decimal(countText, count)) +
                             " adds refused by the rate limit, not logged one by one)";
    const std::array<LogField, 6> fields{{
        {"client", clientKey},
        {"method", "-"},
        {"target", "-"},
        {"status", "429"},
        {"bytes", "-"},
        {"note", note},
    }};
    Log(LogLine{std::time(nullptr), true, fields});
}
