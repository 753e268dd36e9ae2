#include "protocol/Win1250.h"

#include <array>
#include <iconv.h>
#include <unordered_map>

namespace
{

constexpr char32_t Replacement = 0xFFFD;

// The code points of bytes 128 to 255, read once from the C library's converter.
struct CodePage {
    std::array<char32_t, 128> upper{};
    std::unordered_map<char32_t, unsigned char> byteOf;

    CodePage()
    {
        const iconv_t converter = iconv_open("UTF-32LE", "WINDOWS-1250");
        for (int byte = 128; byte < 256; ++byte) {
            char in = static_cast<char>(byte);
            unsigned char out[4] = {};
            char* inPtr = &in;
            char* outPtr = reinterpret_cast<char*>(out);
            std::size_t inLeft = 1;
            std::size_t outLeft = sizeof out;
            char32_t codePoint = Replacement;
            if (converter != reinterpret_cast<iconv_t>(-1) &&
                iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft) !=
                    static_cast<std::size_t>(-1))
                codePoint =
                    out[0] | out[1] << 8 | out[2] << 16 | static_cast<char32_t>(out[3]) << 24;
            upper[byte - 128] = codePoint;
            if (codePoint != Replacement)
                byteOf.emplace(codePoint, static_cast<unsigned char>(byte));
        }
        if (converter != reinterpret_cast<iconv_t>(-1))
            iconv_close(converter);
    }
};

const CodePage& Win1250()
{
    static const CodePage page;
    return page;
}

// Next code point of UTF-8 text, or nothing when the text is not valid UTF-8.
std::optional<char32_t> NextCodePoint(std::string_view text, std::size_t& i)
{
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
        codePoint = codePoint << 6 | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    constexpr char32_t Smallest[] = {0, 0x80, 0x800, 0x10000};
    if (codePoint < Smallest[extra] || (codePoint >= 0xD800 && codePoint <= 0xDFFF) ||
        codePoint > 0x10FFFF)
        return std::nullopt;
    return codePoint;
}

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
    const CodePage& page = Win1250();
    std::string utf8;
    utf8.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        AppendUtf8(utf8, byte < 0x80 ? char32_t{byte} : page.upper[byte - 128]);
    }
    return utf8;
}
