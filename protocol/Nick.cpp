#include "protocol/Nick.h"

#include <algorithm>

namespace
{

constexpr unsigned char NoBreakSpace = 0xA0;

bool IsControl(unsigned char byte)
{
    return byte < 0x20 || byte == 0x7F;
}

// The five bytes Windows-1250 leaves unassigned.
bool IsUndefined(unsigned char byte)
{
    return byte == 0x81 || byte == 0x83 || byte == 0x88 || byte == 0x90 || byte == 0x98;
}

// The one character of Windows-1250 that shows as nothing: the soft hyphen
// (U+00AD, a format character). Every other assigned byte but the spaces is
// a letter, digit, mark or sign.
bool IsInvisible(unsigned char byte)
{
    return byte == 0xAD;
}

template <class Test> bool Holds(std::string_view bytes, Test test)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [&](char c) { return test(static_cast<unsigned char>(c)); });
}

} // namespace

bool IsNickBlank(unsigned char byte)
{
    return byte <= 0x20 || byte == NoBreakSpace;
}

std::string_view TrimNick(std::string_view nick)
{
    while (!nick.empty() && IsNickBlank(static_cast<unsigned char>(nick.front())))
        nick.remove_prefix(1);
    while (!nick.empty() && IsNickBlank(static_cast<unsigned char>(nick.back())))
        nick.remove_suffix(1);
    return nick;
}

NickFault CheckNick(std::string_view nick)
{
    if (nick.empty() || nick.size() > MaxNickBytes)
        return NickFault::Length;
    if (TrimNick(nick).size() != nick.size())
        return NickFault::BlankEnd;
    if (Holds(nick, IsControl))
        return NickFault::ControlByte;
    if (Holds(nick, IsUndefined))
        return NickFault::UndefinedByte;
    if (Holds(nick, IsInvisible))
        return NickFault::InvisibleByte;
    return NickFault::None;
}
