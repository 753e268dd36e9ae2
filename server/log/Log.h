#pragma once

#include <ctime>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

// Every line the service logs goes through Log(): one place decides how a
// line looks and where it goes. A line is a small structured value, its time
// and its fields in order, so another form (one JSON object a line, say) is
// one more renderer, not a change at every caller.

struct LogField {
    std::string_view name;
    std::string_view value;
    // Sent by a client: shown so that it cannot forge or split a line.
    bool fromClient = false;
};

struct LogLine {
    std::time_t time = 0;
    // Whether the text form begins with the time: request lines do; the
    // service's own messages are read with the journal's time beside them.
    bool stamped = false;
    std::span<const LogField> fields;
};

// Where lines go; it gets each line once, whole. The default renders the text
// form and writes it to stderr in one write, with no lock of the process's
// own, so that network threads never wait on each other to log.
using LogSink = std::function<void(const LogLine&)>;

// Hands `line` to the sink.
void Log(const LogLine& line);

// A line of the service's own: its message as the only field, no time shown.
void LogMessage(std::string_view message);

// The text form, without the line feed: the time (UTC, ISO 8601) when the line
// is stamped, then the fields' values, each after one space. A value from a
// client shows at most 200 bytes (then "..."), each byte outside 0x21..0x7E as "?".
std::string RenderText(const LogLine& line);

// Writes `text` to stderr whole, in one write() where the pipe takes it, so
// that lines from several threads never interleave, with no stdio lock; a
// sink's last step.
void WriteToStderr(std::string_view text);

// Makes `sink` take every line and returns the one it replaces (an empty sink
// restores the default). Call it only while no other thread logs: before the
// service starts, or in a test.
LogSink ReplaceLogSink(LogSink sink);
