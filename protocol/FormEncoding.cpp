/*
 * Converts bytes to form encoding and back, one pass each way. The encoder escapes whatever
 * StaysAsItIs rejects, while the decoder copies unescaped bytes through unchecked and gives up at
 * the first malformed escape.
 */
#include "protocol/FormEncoding.h"

namespace
{

constexpr char HexDigits[] = "0123456789ABCDEF";

bool StaysAsItIs(unsigned char byte)
{
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
           (byte >= 'a' && byte <= 'z') || byte == '*' || byte == '-' || byte == '.' || byte == '_';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string UpperHex(unsigned char byte)
{
    return {HexDigits[byte >> 4], HexDigits[byte & 0x0F]};
}

std::string FormEncode(std::string_view bytes)
{
    std::string encoded;
    encoded.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        // Unsigned, so that a byte from 0x80 up gives UpperHex a table index of 8 to 15, not a
        // negative one.
        const auto byte = static_cast<unsigned char>(c);
        if (StaysAsItIs(byte)) {
            encoded += c;
        } else if (byte == ' ') {
            encoded += '+';
        } else {
            encoded += '%';
            encoded += UpperHex(byte);
        }
    }
    return encoded;
}

std::optional<std::string> FormDecode(std::string_view encoded)
{
    std::string bytes;
    bytes.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            // Both digits must lie inside the text: "%4" has size 2 and is refused, "%41" has size
            // 3 and goes on.
            if (i + 2 >= encoded.size())
                return std::nullopt;
            const int high = HexValue(encoded[i + 1]);
            const int low = HexValue(encoded[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            // For "%4A" this is 4 * 16 + 10 = 74, the letter J.
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            bytes += c;
        }
    }
    return bytes;
}
