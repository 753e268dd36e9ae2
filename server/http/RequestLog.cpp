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
    const auto end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr;
    return {buffer.data(), static_cast<std::size_t>(end - buffer.data())};
}

} // namespace

void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes, std::string_view note)
{
    std::array<char, 24> statusText{};
    std::array<char, 24> bytesText{};
    const std::array<LogField, 6> fields{{
        {"client", client},
        {"method", method.empty() ? "-" : method, true},
        {"target", target.empty() ? "-" : target, true},
        {"status", Decimal(statusText, status)},
        {"bytes", Decimal(bytesText, bodyBytes)},
        {"note", note},
    }};
    Log(LogLine{std::time(nullptr), true,
                std::span<const LogField>(fields.data(), note.empty() ? 5 : 6)});
}

void LogRefusedAdds(std::string_view clientKey, std::uint64_t count)
{
    std::array<char, 24> countText{};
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
