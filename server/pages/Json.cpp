/*
 * Appends JSON to a string, with first_ deciding the commas: it is true right after an opening
 * bracket or a key, where the next item takes none. Brackets are not matched or checked, so
 * callers must pair Begin and End themselves.
 */
#include "server/pages/Json.h"

#include "server/pages/Period.h"

void JsonWriter::Comma()
{
    if (!first_)
        text_ += ',';
    first_ = false;
}

void JsonWriter::Begin(char bracket)
{
    Comma();
    text_ += bracket;
    first_ = true;
}

void JsonWriter::End(char bracket)
{
    text_ += bracket;
    first_ = false;
}

void JsonWriter::Key(std::string_view key)
{
    Comma();
    String(key);
    text_ += ':';
    first_ = true; // the value follows without a comma
}

void JsonWriter::Field(std::string_view key, std::string_view value)
{
    Key(key);
    // The value is written without calling Comma, so the flag that Key set has to be cleared here,
    // or the next field would lack its comma.
    first_ = false;
    String(value);
}

void JsonWriter::Field(std::string_view key, std::int64_t value)
{
    Key(key);
    first_ = false;
    text_ += std::to_string(value);
}

void JsonWriter::NullField(std::string_view key)
{
    Key(key);
    first_ = false;
    text_ += "null";
}

void JsonWriter::String(std::string_view value)
{
    constexpr char Hex[] = "0123456789abcdef";
    text_ += '"';
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            text_ += '\\';
            text_ += c;
        } else if (byte < 0x20) {
            text_ += "\\u00";
            text_ += Hex[byte >> 4];
            text_ += Hex[byte & 15];
        } else {
            // Bytes from 0x80 up pass unchanged, so the text must already be UTF-8.
            text_ += c;
        }
    }
    text_ += '"';
}

std::string JsonTime(std::int64_t time)
{
    // Adding a day and taking the remainder again keeps negative times in range: -1 gives 86399,
    // so the seconds are 59.
    const std::int64_t secondOfDay = ((time % SecondsPerDay) + SecondsPerDay) % SecondsPerDay;
    const std::string seconds = std::to_string(secondOfDay % 60);
    return DateTimeText(time).replace(10, 1, "T") + ":" + (seconds.size() == 1 ? "0" : "") +
           seconds + "Z";
}
