/*
 * Renders a log line as one JSON object and can install that form as the sink for all logging.
 * RenderJson writes the time, then walks the fields in order, choosing for each between a bare
 * number and an escaped string. UseJsonLog wraps it with a line feed and hands the whole line to
 * stderr.
 */
#include "server/log/JsonLog.h"

#include <cstring>
#include <ctime>

namespace
{

constexpr std::size_t MaxShownFromClient = 200;

void AppendJsonString(std::string& text, std::string_view value, std::size_t cap)
{
    static constexpr char Hex[] = "0123456789abcdef";
    text += '"';
    for (std::size_t i = 0; i < value.size() && i < cap; ++i) {
        // Unsigned, since a negative char would make a bad index into Hex.
        const auto byte = static_cast<unsigned char>(value[i]);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += static_cast<char>(byte);
        } else if (byte < 0x20 || byte >= 0x7F) {
            text += "\\u00";
            text += Hex[byte >> 4];
            text += Hex[byte & 0x0F];
        } else {
            text += static_cast<char>(byte);
        }
    }
    if (value.size() > cap)
        text += "...";
    text += '"';
}

bool AllDigits(std::string_view value)
{
    // An empty value must fail here, or the object would hold a name with nothing after the colon.
    return !value.empty() && value.size() <= 20 &&
           value.find_first_not_of("0123456789") == std::string_view::npos;
}

void AppendTime(std::string& text, std::time_t time)
{
    char rendered[32] = "?";
    std::tm utc{};
    // strftime() leaves the buffer unspecified when it returns 0, hence the "?" is copied in
    // again.
    if (gmtime_r(&time, &utc) == nullptr ||
        std::strftime(rendered, sizeof rendered, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
        std::strcpy(rendered, "?");
    AppendJsonString(text, rendered, sizeof rendered);
}

} // namespace

std::string RenderJson(const LogLine& line)
{
    std::string text = "{\"time\":";
    AppendTime(text, line.time);
    for (const LogField& field : line.fields) {
        std::string_view name = field.name;
        std::string_view value = field.value;
        bool number = (name == "status" || name == "bytes") && AllDigits(value);
        // "123us" becomes 123 under duration_us; a duration in another shape keeps its name and
        // stays a string.
        if (name == "duration" && value.ends_with("us") &&
            AllDigits(value.substr(0, value.size() - 2))) {
            name = "duration_us";
            value.remove_suffix(2);
            number = true;
        }
        text += ',';
        AppendJsonString(text, name, name.size());
        text += ':';
        if (number)
            text += value;
        else
            AppendJsonString(text, value,
                             field.fromClient ? MaxShownFromClient : std::string_view::npos);
    }
    text += '}';
    return text;
}

void UseJsonLog()
{
    ReplaceLogSink([](const LogLine& line) {
        // Reused: a line costs no allocation once the thread has logged a long one.
        thread_local std::string text;
        text = RenderJson(line);
        text += '\n';
        WriteToStderr(text);
    });
}
