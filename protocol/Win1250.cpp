/*
 * Converts nicks between UTF-8 and Windows-1250 in both directions from a single table, Upper.
 * Bytes below 128 are ASCII and pass through unchanged. Above that, decoding indexes Upper by byte
 * minus 128, while encoding looks the code point up in the reverse map that CodePage builds from
 * the same table. Encoding gives up on the whole text at the first character it cannot handle;
 * decoding does not fail.
 */
#include "protocol/Win1250.h"

#include <array>
#include <unordered_map>

namespace
{

constexpr char32_t Replacement = 0xFFFD;

// The code points of bytes 128 to 255 as Windows defines code page 1250 (and
// the C library's WINDOWS-1250 converter agrees); U+FFFD marks the five bytes
// it leaves unassigned. A table of our own, so that the bytes never depend on
// what converters a system has.
constexpr std::array<char32_t, 128> Upper = {
    0x20AC, 0xFFFD, 0x201A, 0xFFFD, 0x201E, 0x2026, 0x2020, 0x2021, // 80
    0xFFFD, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179, // 88
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, // 90
    0xFFFD, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A, // 98
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7, // A0
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B, // A8
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7, // B0
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C, // B8
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7, // C0
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E, // C8
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7, // D0
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF, // D8
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7, // E0
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F, // E8
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7, // F0
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9, // F8
};

struct CodePage {
    std::unordered_map<char32_t, unsigned char> byteOf;

    CodePage()
    {
        for (int byte = 128; byte < 256; ++byte) {
            // Skipping unassigned bytes keeps U+FFFD out of the map, so text holding that
            // character is refused instead of being encoded as byte 0x81.
            if (Upper[byte - 128] != Replacement)
                byteOf.emplace(Upper[byte - 128], static_cast<unsigned char>(byte));
        }
    }
};

const CodePage& Win1250()
{
    // C++ runs this initialisation once even when threads race to it, and the map is only read
    // afterwards, so no lock is needed.
    static const CodePage page;
    return page;
}

// Next code point of UTF-8 text, or nothing when the text is not valid UTF-8.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i)
{
    // Needs i < text.size(), which the caller's loop condition ensures. After a failure i may
    // stand in the middle of a sequence, so decoding cannot resume from it.
    const auto lead = static_cast<unsigned char>(text[i++]);
    if (lead < 0x80)
        return lead;
    int extra = 0;
    char32_t codePoint = 0;
    if ((lead & 0xE0) == 0xC0) {
        extra = 1;
        codePoint = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        extra = 2;
        codePoint = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        extra = 3;
        codePoint = lead & 0x07;
    } else {
        return std::nullopt;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size())
            return std::nullopt;
        const auto next = static_cast<unsigned char>(text[i++]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        // Each continuation byte adds six bits: 0xC5 0x82 gives 0x05 << 6 | 0x02 = 0x142, which
        // Upper holds at byte 0xB3.
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    // Indexed by the number of continuation bytes: 0xC0 0x80 decodes to 0, below the two-byte
    // minimum of 0x80, and is refused.
    if (codePoint < Smallest[extra] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint > 0x10FFFF)
        return std::nullopt;
    return codePoint;
}

// Writes three bytes at most, which covers code points up to U+FFFF; Upper holds none beyond that.
void AppendUtf8(std::string& out, char32_t codePoint)
{
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | codePoint >> 6);
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | codePoint >> 12);
        out += static_cast<char>(0x80 | (codePoint >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

} // namespace

// Empty text gives an empty string, not nullopt, so callers must test the optional itself.
std::optional<std::string> Win1250FromUtf8(std::string_view utf8)
{
    const CodePage& page = Win1250();
    std::string bytes;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto codePoint = NextCodePoint(utf8, i);
        if (!codePoint)
            return std::nullopt;
        if (*codePoint < 0x80) {
            bytes += static_cast<char>(*codePoint);
            continue;
        }
        const auto found = page.byteOf.find(*codePoint);
        if (found == page.byteOf.end())
            return std::nullopt;
        bytes += static_cast<char>(found->second);
    }
    return bytes;
}

std::string Utf8FromWin1250(std::string_view bytes)
{
    std::string utf8;
    // An estimate, not a limit: the euro sign, byte 0x80, takes three bytes in UTF-8.
    utf8.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, byte 0xB3 would be negative, pass the test below as ASCII and
        // never reach the table.
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(utf8, byte < 0x80 ? char32_t{byte} : Upper[byte - 128]);
    }
    return utf8;
}
