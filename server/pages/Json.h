/*
 * Collects JSON in one string: the caller opens and closes brackets in pairs, Key names the array
 * or object opened next, and Text gives the result once the last bracket is closed.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Writes compact JSON. Strings must be UTF-8; commas come by themselves.
class JsonWriter
{
public:
    void Open() { Begin('{'); }
    void Close() { End('}'); }
    void OpenArray() { Begin('['); }
    void CloseArray() { End(']'); }
    void Key(std::string_view key);
    void Field(std::string_view key, std::string_view value);
    // The value must not be null: string_view finds its length by looking for the terminating
    // zero.
    void Field(std::string_view key, const char* value) { Field(key, std::string_view(value)); }
    void Field(std::string_view key, std::int64_t value);
    void Field(std::string_view key, std::int32_t value) { Field(key, std::int64_t{value}); }
    void NullField(std::string_view key);
    const std::string& Text() const { return text_; }

private:
    void Begin(char bracket);
    void End(char bracket);
    void Comma();
    void String(std::string_view value);

    std::string text_;
    bool first_ = true;
};

// "2027-01-03T10:20:30Z".
std::string JsonTime(std::int64_t time);
