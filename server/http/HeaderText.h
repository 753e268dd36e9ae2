#pragma once

#include <string_view>

// Small pieces of reading a header's value, shared by the rules that read them.

// `text` without the spaces and tabs around it (HTTP's optional whitespace).
std::string_view TrimmedOfBlanks(std::string_view text);

// Whether `a` and `b` are the same but for the case of ASCII letters.
bool SameNoCase(std::string_view a, std::string_view b);
