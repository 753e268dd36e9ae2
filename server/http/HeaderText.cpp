/*
 * Trims and compares header text without copying it.
 */
#include "server/http/HeaderText.h"

#include <boost/beast/core/string.hpp>

// The result points into the caller's characters, so they must outlive it; text of blanks alone
// comes back empty.
std::string_view TrimmedOfBlanks(std::string_view text)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameNoCase(std::string_view a, std::string_view b)
{
    return boost::beast::iequals(boost::beast::string_view(a.data(), a.size()),
                                 boost::beast::string_view(b.data(), b.size()));
}
