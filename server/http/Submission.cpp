#include "server/http/Submission.h"

#include "protocol/FormEncoding.h"
#include "protocol/ScrambleNick.h"

#include <array>
#include <optional>

namespace
{

enum Field { Op, Nick, Speed, Time, FieldCount };
constexpr std::array<std::string_view, FieldCount> FieldNames = {"op", "nick", "speed", "time"};

std::optional<Field> FieldNamed(std::string_view name)
{
    for (int field = 0; field < FieldCount; ++field) {
        if (FieldNames[field] == name)
            return static_cast<Field>(field);
    }
    return std::nullopt;
}

Rejection Reject(std::string reason)
{
    return Rejection{400, std::move(reason)};
}

// Digits only, no sign, no leading zero, at most maxSpeed; 0 when it is none of that.
std::int32_t PlainSpeed(std::string_view text, std::int32_t maxSpeed)
{
    if (text.empty() || text.size() > 10 || text.front() == '0')
        return 0;
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value <= maxSpeed ? static_cast<std::int32_t>(value) : 0;
}

bool HoldsControlBytes(std::string_view bytes)
{
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return true;
    }
    return false;
}

// The program trims bytes 0 to 32 from both ends of the nick; a no-break
// space (0xA0) is not among them and may stand anywhere.
bool HasUntrimmedEnds(std::string_view nick)
{
    return static_cast<unsigned char>(nick.front()) <= 0x20 ||
           static_cast<unsigned char>(nick.back()) <= 0x20;
}

// Bytes that stand for no character in Windows-1250, which the nick box cannot produce.
bool HoldsUndefinedBytes(std::string_view bytes)
{
    for (const char c : bytes) {
        switch (static_cast<unsigned char>(c)) {
        case 0x81:
        case 0x83:
        case 0x88:
        case 0x90:
        case 0x98:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::variant<Submission, Rejection> ParseSubmission(std::string_view body, std::int32_t maxSpeed)
{
    std::array<std::optional<std::string>, FieldCount> values;
    std::size_t start = 0;
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view pair = body.substr(start, end - start);
        start = end + 1;

        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return Reject("a field without \"=\"");
        const auto name = FormDecode(pair.substr(0, equals));
        const auto value = FormDecode(pair.substr(equals + 1));
        if (!name || !value)
            return Reject("a bad percent-escape");
        const auto field = FieldNamed(*name);
        if (!field)
            return Reject("unknown field");
        if (values[*field])
            return Reject("field " + std::string(FieldNames[*field]) + " given twice");
        values[*field] = *value;
    }
    for (int field = 0; field < FieldCount; ++field) {
        if (!values[field])
            return Reject("field " + std::string(FieldNames[field]) + " missing");
    }

    if (*values[Op] != "add")
        return Reject("op must be add");
    const std::string& nick = *values[Nick];
    if (nick.empty() || nick.size() > MaxNickBytes)
        return Reject("nick must be 1 to 15 bytes");
    if (HasUntrimmedEnds(nick))
        return Reject("nick begins or ends with a blank or control character");
    if (HoldsControlBytes(nick))
        return Reject("nick holds control characters");
    if (HoldsUndefinedBytes(nick))
        return Reject("nick holds a byte that is no Windows-1250 character");
    const std::int32_t speed = PlainSpeed(*values[Speed], maxSpeed);
    if (speed == 0)
        return Reject("speed must be a whole number from 1 to " + std::to_string(maxSpeed));
    const std::string& code = *values[Time];
    if (code.size() != nick.size() * 3)
        return Reject("check code has the wrong length");
    if (!CheckCodeMatches(nick, speed, code))
        return Reject("check code does not match nick and speed");
    return Submission{nick, speed};
}
