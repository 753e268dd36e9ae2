#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// The check code sent with a score: for every nick byte, the byte XOR the low
// eight bits of the speed as two upper-case hexadecimal digits, then one random
// decimal digit. The nick is given as the bytes that are posted.
std::string ScrambleNick(std::string_view nick, std::int32_t speed);

// The same with the random digit (0 to 9) drawn from `digit`.
std::string ScrambleNick(std::string_view nick, std::int32_t speed,
                         const std::function<int()>& digit);

// Whether `code` is a check code that ScrambleNick can make for this nick and speed.
bool CheckCodeMatches(std::string_view nick, std::int32_t speed, std::string_view code);
