#pragma once

#include <optional>
#include <string>
#include <string_view>

// A byte as two upper-case hexadecimal digits, a leading zero kept.
std::string UpperHex(unsigned char byte);

// The byte serializer of application/x-www-form-urlencoded: ASCII letters,
// digits and "*-._" stay, a space becomes "+", every other byte "%XX".
std::string FormEncode(std::string_view bytes);

// The reverse: "+" becomes a space, "%XX" the byte it names. Empty when a
// percent sign is not followed by two hexadecimal digits.
std::optional<std::string> FormDecode(std::string_view encoded);
