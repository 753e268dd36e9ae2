#pragma once

#include <optional>
#include <string>
#include <string_view>

// Nicks travel as Windows-1250 bytes, the Central European single-byte code page.

// The Windows-1250 bytes of UTF-8 text; empty when a character has no byte there.
std::optional<std::string> Win1250FromUtf8(std::string_view utf8);

// UTF-8 text of Windows-1250 bytes; the five unassigned bytes become U+FFFD.
std::string Utf8FromWin1250(std::string_view bytes);
