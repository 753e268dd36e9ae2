#include "server/http/RequestLog.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace
{

LogFormat format = LogFormat::Text;

std::string TimeNow()
{
    char time[32] = "?";
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    if (gmtime_r(&now, &utc) != nullptr)
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return time;
}

// One write per line, so lines from several threads never interleave.
void Write(const std::string& line)
{
    std::fwrite(line.data(), 1, line.size(), stderr);
}

} // namespace

void SetLogFormat(LogFormat chosen)
{
    format = chosen;
}

void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes, std::string_view note,
                std::int64_t durationMicros, std::string_view reason)
{
    const RequestRecord record{client,    method,         target, status,
                               bodyBytes, durationMicros, reason, note};
    Write(format == LogFormat::Json ? JsonLogLine(TimeNow(), record)
                                    : TextLogLine(TimeNow(), record));
}

void LogRefusedAdds(std::string_view clientKey, std::uint64_t count)
{
    const std::string note =
        "(" + std::to_string(count) + " adds refused by the rate limit, not logged one by one)";
    if (format == LogFormat::Json) {
        Write(JsonLogLine(TimeNow(), {clientKey, "-", "-", 429, 0, -1, {}, note}));
        return;
    }
    Write(TimeNow() + ' ' + std::string(clientKey) + " - - 429 - " + note + "\n");
}
