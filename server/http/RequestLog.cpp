/*
 * Formats log lines for stderr as fields parted by blanks, each line built whole before it is
 * written. Method and target are filtered on the way in; client, key and note are written as they
 * are given.
 */
#include "server/http/RequestLog.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace
{

constexpr std::size_t MaxShown = 200;

void AppendPrintable(std::string& line, std::string_view text)
{
    for (std::size_t i = 0; i < text.size() && i < MaxShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        line += (byte < 0x21 || byte > 0x7E) ? '?' : text[i];
    }
    if (text.size() > MaxShown)
        line += "...";
}

std::string TimeNow()
{
    // Stays "?" when the time cannot be broken down.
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

void LogRequest(std::string_view client, std::string_view method, std::string_view target,
                unsigned status, std::size_t bodyBytes, std::string_view note)
{
    std::string line = TimeNow();
    line += ' ';
    line += client;
    line += ' ';
    // The dash keeps the number of columns the same when the field is empty.
    AppendPrintable(line, method.empty() ? "-" : method);
    line += ' ';
    AppendPrintable(line, target.empty() ? "-" : target);
    line += ' ';
    line += std::to_string(status);
    line += ' ';
    line += std::to_string(bodyBytes);
    if (!note.empty()) {
        line += ' ';
        line += note;
    }
    line += '\n';
    Write(line);
}

void LogRefusedAdds(std::string_view clientKey, std::uint64_t count)
{
    // Dashes stand in for method, target and body bytes, so the columns match those of LogRequest.
    Write(TimeNow() + ' ' + std::string(clientKey) + " - - 429 - (" + std::to_string(count) +
          " adds refused by the rate limit, not logged one by one)\n");
}
