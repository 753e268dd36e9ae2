/*
 * Builds and checks a code of three characters per nick byte: the byte XORed with the low byte of
 * speed, as two hex digits, then a decimal digit. The check recomputes the hex pairs and takes any
 * decimal digit in third place.
 */
#include "protocol/ScrambleNick.h"

#include "protocol/FormEncoding.h"
#include "protocol/Random.h"

namespace
{

unsigned char Key(std::int32_t speed)
{
    return static_cast<unsigned char>(static_cast<std::uint32_t>(speed) & 0xFFu);
}

} // namespace

std::string ScrambleNick(std::string_view nick, std::int32_t speed)
{
    return ScrambleNick(nick, speed, [] { return Random::Below(10); });
}

std::string ScrambleNick(std::string_view nick, std::int32_t speed,
                         const std::function<int()>& digit)
{
    const unsigned char key = Key(speed);
    std::string code;
    code.reserve(nick.size() * 3);
    for (const char c : nick) {
        // For 'A' (0x41) and speed 300 the key is 0x2C, so the pair is "6D".
        const unsigned char pair = static_cast<unsigned char>(c) ^ key;
        code += UpperHex(pair);
        code += static_cast<char>('0' + digit());
    }
    return code;
}

bool CheckCodeMatches(std::string_view nick, std::int32_t speed, std::string_view code)
{
    // The exact length keeps every index below within the code.
    if (code.size() != nick.size() * 3)
        return false;
    const unsigned char key = Key(speed);
    for (std::size_t i = 0; i < nick.size(); ++i) {
        const unsigned char pair = static_cast<unsigned char>(nick[i]) ^ key;
        if (code.substr(3 * i, 2) != UpperHex(pair))
            return false;
        if (code[3 * i + 2] < '0' || code[3 * i + 2] > '9')
            return false;
    }
    return true;
}
