// libFuzzer target over what a submission is made of: the nick's
// Windows-1250 bytes, its check code and the form body. Whatever the nick,
// the body has exactly four fields and gives back the nick and the speed.
#include "protocol/FormEncoding.h"
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"
#include "protocol/Win1250.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace
{

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return parts;
        text.remove_prefix(at + 1);
    }
}

// One submission of these nick bytes: the check code matches, and the body
// decodes to exactly op, nick, speed and time with the values put in.
void CheckSubmission(std::string_view nick, std::int32_t speed, std::string_view digitSource)
{
    std::size_t next = 0;
    const std::string code = ScrambleNick(nick, speed, [&] {
        const int digit = digitSource.empty() ? 0 : digitSource[next % digitSource.size()] & 0x0F;
        ++next;
        return digit % 10;
    });
    Require(code.size() == nick.size() * 3);
    Require(CheckCodeMatches(nick, speed, code));

    const std::string body = ComposeSubmissionBody(nick, speed, code);
    const auto fields = Split(body, '&');
    Require(fields.size() == 4);
    const char* const names[] = {"op", "nick", "speed", "time"};
    std::string_view values[4];
    for (int i = 0; i < 4; ++i) {
        const auto pair = Split(fields[i], '=');
        Require(pair.size() == 2);
        Require(pair[0] == names[i]);
        values[i] = pair[1];
    }
    Require(values[0] == "add");
    const auto decodedNick = FormDecode(values[1]);
    Require(decodedNick.has_value() && *decodedNick == nick);
    Require(values[2] == std::to_string(speed));
    Require(values[3] == code);
    // The check code only holds for the nick it was made for.
    if (!nick.empty()) {
        std::string other(nick);
        other[0] = static_cast<char>(other[0] ^ 0x01);
        Require(!CheckCodeMatches(other, speed, code));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Layout: 4 bytes of speed, 1 byte telling how many bytes feed the random
    // digits, then the nick text.
    if (size < 5)
        return 0;
    std::int32_t speed = 0;
    std::memcpy(&speed, data, sizeof speed);
    const std::size_t digitBytes = std::min<std::size_t>(data[4], size - 5);
    const std::string_view rest(reinterpret_cast<const char*>(data + 5), size - 5);
    const std::string_view digitSource = rest.substr(0, digitBytes);
    const std::string_view text = rest.substr(digitBytes);

    // The text as typed (UTF-8): when Windows-1250 can hold it, its bytes go
    // back to the same text and make a sound submission.
    if (const auto bytes = Win1250FromUtf8(text)) {
        Require(Utf8FromWin1250(*bytes) == text);
        Require(bytes->size() <= text.size());
        CheckSubmission(*bytes, speed, digitSource);
    }
    // Any bytes at all as the nick: the body must still carry them intact.
    CheckSubmission(text, speed, digitSource);
    // Decoding arbitrary text never overruns, and encoding what it gives
    // decodes back to the same bytes.
    if (const auto decoded = FormDecode(text))
        Require(FormDecode(FormEncode(*decoded)) == *decoded);
    return 0;
}
