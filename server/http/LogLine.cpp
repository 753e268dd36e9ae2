/*
 * Turns one RequestRecord into a single log line ended by a newline, either space-separated text
 * or a JSON object. Both builders append the fields in a fixed order, put "-" for an empty method
 * or target, and leave out a negative duration and an empty reason or note. The helpers append to
 * the caller's string and differ in what they replace, escape and cut.
 */
#include "server/http/LogLine.h"

namespace
{

constexpr std::size_t MaxShown = 200;

// A space becomes "?" too, so a target cannot add a field to the space-separated line: "/a b" is
// shown as "/a?b". A text of 201 bytes gives its first 200 and "..."; one of exactly 200 gets no
// dots.
void AppendPrintable(std::string& line, std::string_view text)
{
    for (std::size_t i = 0; i < text.size() && i < MaxShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        line += (byte < 0x21 || byte > 0x7E) ? '?' : text[i];
    }
    if (text.size() > MaxShown)
        line += "...";
}

// Text of the service's own (a reason, a note): one line, whatever it holds.
void AppendOneLine(std::string& line, std::string_view text)
{
    for (const char c : text)
        line += (c == '\n' || c == '\r') ? ' ' : c;
}

// `cap` counts bytes of input, not of output: an escaped byte takes up to six characters, so 200
// bytes can fill 1200. Cutting by input byte also means an escape is never split.
void AppendJsonString(std::string& line, std::string_view text, std::size_t cap)
{
    static constexpr char Hex[] = "0123456789abcdef";
    line += '"';
    for (std::size_t i = 0; i < text.size() && i < cap; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '"' || byte == '\\') {
            line += '\\';
            line += static_cast<char>(byte);
        } else if (byte < 0x20 || byte >= 0x7F) {
            line += "\\u00";
            line += Hex[byte >> 4];
            line += Hex[byte & 0x0F];
        } else {
            line += static_cast<char>(byte);
        }
    }
    if (text.size() > cap)
        line += "...";
    line += '"';
}

} // namespace

std::string TextLogLine(std::string_view time, const RequestRecord& record)
{
    std::string line(time);
    line += ' ';
    line += record.client;
    line += ' ';
    AppendPrintable(line, record.method.empty() ? "-" : record.method);
    line += ' ';
    AppendPrintable(line, record.target.empty() ? "-" : record.target);
    line += ' ';
    line += std::to_string(record.status);
    line += ' ';
    line += std::to_string(record.bodyBytes);
    // Zero is a known duration and prints as "0us"; a negative one leaves no placeholder, so
    // whatever follows moves up one field.
    if (record.durationMicros >= 0) {
        line += ' ';
        line += std::to_string(record.durationMicros);
        line += "us";
    }
    if (!record.reason.empty()) {
        line += ' ';
        AppendOneLine(line, record.reason);
    }
    if (!record.note.empty()) {
        line += ' ';
        AppendOneLine(line, record.note);
    }
    line += '\n';
    return line;
}

std::string JsonLogLine(std::string_view time, const RequestRecord& record)
{
    std::string line = "{\"time\":";
    AppendJsonString(line, time, MaxShown);
    line += ",\"client\":";
    AppendJsonString(line, record.client, MaxShown);
    line += ",\"method\":";
    AppendJsonString(line, record.method.empty() ? "-" : record.method, MaxShown);
    line += ",\"target\":";
    AppendJsonString(line, record.target.empty() ? "-" : record.target, MaxShown);
    line += ",\"status\":" + std::to_string(record.status);
    line += ",\"bytes\":" + std::to_string(record.bodyBytes);
    if (record.durationMicros >= 0)
        line += ",\"duration_us\":" + std::to_string(record.durationMicros);
    if (!record.reason.empty()) {
        line += ",\"reason\":";
        AppendJsonString(line, record.reason, 1000);
    }
    if (!record.note.empty()) {
        line += ",\"note\":";
        AppendJsonString(line, record.note, 1000);
    }
    line += "}\n";
    return line;
}
