/*
 * Turns a posted form body into a nick and speed, or into the reason it was refused.
 * ParseSubmission first splits and decodes the pairs into one slot per known field, then checks
 * that every slot is filled, and only then judges the values. The value checks run from op to nick
 * to speed to check code, since the code is compared against a nick and speed that have already
 * passed. The first failure ends the parse.
 */
#include "server/http/Submission.h"

#include "protocol/FormEncoding.h"
#include "protocol/Nick.h"
#include "protocol/ScrambleNick.h"

#include <array>
#include <optional>
#include <string>

namespace
{

enum Field { Op, Nick, Speed, Time, FieldCount };
// Same order as Field, because FieldNamed turns an index here straight into the enum value.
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
    // Ten digits reach at most 9,999,999,999, which fits the 64-bit sum below, so the comparison
    // with maxSpeed happens before any narrowing. Refusing a leading zero also refuses "0" itself,
    // which leaves 0 free to mean failure.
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

// The reason a client is given for a nick that is refused.
std::string_view NickRefusal(NickFault fault)
{
    switch (fault) {
    case NickFault::None:
        break;
    case NickFault::Length: {
        // Static because the function returns a view, which must outlive the call.
        static const std::string length =
            "nick must be 1 to " + std::to_string(MaxNickBytes) + " bytes";
        return length;
    }
    case NickFault::BlankEnd:
        return "nick begins or ends with a blank, a no-break space or a control character";
    case NickFault::ControlByte:
        return "nick holds control characters";
    case NickFault::UndefinedByte:
        return "nick holds a byte that is no Windows-1250 character";
    case NickFault::InvisibleByte:
        return "nick holds an invisible character (a soft hyphen)";
    }
    return {};
}

} // namespace

std::variant<Submission, Rejection> ParseSubmission(std::string_view body, std::int32_t maxSpeed)
{
    // An empty optional means the field never came; "nick=" fills its slot with an empty string
    // and is left to CheckNick.
    std::array<std::optional<std::string>, FieldCount> values;
    std::size_t start = 0;
    // With `<=`, an empty body or one ending in "&" yields a last empty pair, refused for its
    // missing "=". After the final pair start is size + 1, which ends the loop.
    while (start <= body.size()) {
        const std::size_t end = std::min(body.find('&', start), body.size());
        const std::string_view pair = body.substr(start, end - start);
        start = end + 1;

        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos)
            return Reject("a field without \"=\"");
        // Decoded only after splitting, so an escaped "&" or "=" stays part of the value.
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
    if (const NickFault fault = CheckNick(nick); fault != NickFault::None)
        return Reject(std::string(NickRefusal(fault)));
    const std::int32_t speed = PlainSpeed(*values[Speed], maxSpeed);
    if (speed == 0)
        return Reject("speed must be a whole number from 1 to " + std::to_string(maxSpeed));
    const std::string& code = *values[Time];
    // Three characters for each nick byte: a 5-byte nick needs a code of 15.
    if (code.size() != nick.size() * 3)
        return Reject("check code has the wrong length");
    if (!CheckCodeMatches(nick, speed, code))
        return Reject("check code does not match nick and speed");
    return Submission{nick, speed};
}
