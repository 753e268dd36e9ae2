#include "server/log/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace
{

constexpr std::size_t MaxShown = 200;

LogSink& Sink()
{
    static LogSink sink;
    return sink;
}

void AppendPrintable(std::string& line, std::string_view text)
{
    for (std::size_t i = 0; i < text.size() && i < MaxShown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        line += (byte < 0x21 || byte > 0x7E) ? '?' : text[i];
    }
    if (text.size() > MaxShown)
        line += "...";
}

// The time as the text form shows it. gmtime_r() takes glibc's time zone lock
// at every call: each thread renders a second once and keeps it.
std::string_view TimeText(std::time_t time)
{
    thread_local std::time_t renderedTime = -1;
    thread_local char rendered[32] = "?";
    if (time != renderedTime) {
        std::tm utc{};
        if (gmtime_r(&time, &utc) == nullptr ||
            std::strftime(rendered, sizeof rendered, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
            std::strcpy(rendered, "?");
        renderedTime = time;
    }
    return rendered;
}

void AppendText(std::string& text, const LogLine& line)
{
    bool first = true;
    if (line.stamped) {
        text += TimeText(line.time);
        first = false;
    }
    for (const LogField& field : line.fields) {
        if (!std::exchange(first, false))
            text += ' ';
        if (field.fromClient)
            AppendPrintable(text, field.value);
        else
            text += field.value;
    }
}

void WriteText(const LogLine& line)
{
    // Reused: a line costs no allocation once the thread has logged a long one.
    thread_local std::string text;
    text.clear();
    AppendText(text, line);
    text += '\n';
    WriteToStderr(text);
}

} // namespace

std::string RenderText(const LogLine& line)
{
    std::string text;
    AppendText(text, line);
    return text;
}

void Log(const LogLine& line)
{
    const LogSink& sink = Sink();
    if (sink)
        sink(line);
    else
        WriteText(line);
}

void LogMessage(std::string_view message)
{
    const LogField field{"message", message};
    Log(LogLine{std::time(nullptr), false, {&field, 1}});
}

LogSink ReplaceLogSink(LogSink sink)
{
    return std::exchange(Sink(), std::move(sink));
}

void WriteToStderr(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // the reader is gone: the line is lost, nothing else
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}
