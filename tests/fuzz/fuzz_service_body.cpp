// libFuzzer target over what the highscore service reads from a client: the
// form body and its check code. Whatever the bytes, parsing never crashes, and
// whatever it accepts is a score the program could have posted.
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"
#include "server/http/Submission.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <variant>

namespace
{

constexpr std::int32_t MaxSpeed = 1000;

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// An accepted score holds to every rule the service promises.
void CheckAccepted(const Submission& score)
{
    Require(!score.nick.empty() && score.nick.size() <= MaxNickBytes);
    // Trimmed: nothing of code 32 or less, and no no-break space, at either end.
    for (const char end : {score.nick.front(), score.nick.back()}) {
        const auto byte = static_cast<unsigned char>(end);
        Require(byte > 0x20 && byte != 0xA0);
    }
    for (const char c : score.nick) {
        const auto byte = static_cast<unsigned char>(c);
        Require(byte >= 0x20 && byte != 0x7F);
        // Bytes Windows-1250 leaves undefined, and the soft hyphen, which shows as nothing.
        Require(byte != 0x81 && byte != 0x83 && byte != 0x88 && byte != 0x90 && byte != 0x98);
        Require(byte != 0xAD);
    }
    Require(score.speed >= 1 && score.speed <= MaxSpeed);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    const auto parsed = ParseSubmission(body, MaxSpeed);
    if (const auto* rejection = std::get_if<Rejection>(&parsed)) {
        Require(rejection->status >= 400 && rejection->status < 500);
        Require(!rejection->reason.empty() &&
                rejection->reason.find('\n') == std::string_view::npos);
        return 0;
    }
    const Submission& score = std::get<Submission>(parsed);
    CheckAccepted(score);

    // The program's own body for that score is accepted as the same score.
    const std::string code = ScrambleNick(score.nick, score.speed, [] { return 3; });
    const auto again =
        ParseSubmission(ComposeSubmissionBody(score.nick, score.speed, code), MaxSpeed);
    const auto* same = std::get_if<Submission>(&again);
    Require(same != nullptr && same->nick == score.nick && same->speed == score.speed);
    return 0;
}
