#pragma once

#include <cstddef>
#include <string_view>

// What a nick may be, in Windows-1250 bytes: something a reader can see and
// tell apart from other nicks. The program's nick box and the service apply
// the same rule.

constexpr std::size_t MaxNickBytes = 15;

// Why a nick is refused; None when it is taken.
enum class NickFault {
    None,
    Length,        // empty, or over MaxNickBytes
    BlankEnd,      // begins or ends with a blank: a byte of 32 or less, or a no-break space
    ControlByte,   // a control byte (below 32, or 127) inside
    UndefinedByte, // a byte that is no Windows-1250 character
    InvisibleByte, // a character that shows as nothing, such as the soft hyphen
};

// Blanks a reader cannot tell apart from a space or from nothing at the end
// of a name: the bytes 0 to 32 and the no-break space 0xA0.
bool IsNickBlank(unsigned char byte);

// The nick without its blanks at both ends, as it is to be posted.
std::string_view TrimNick(std::string_view nick);

// The first rule `nick` breaks. A nick made only of blanks, no-break spaces
// included, breaks BlankEnd.
NickFault CheckNick(std::string_view nick);
