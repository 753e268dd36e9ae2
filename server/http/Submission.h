#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// One score as the program posts it, after every check has passed.
struct Submission {
    // Windows-1250 bytes, 1 to 15 of them: no control bytes, none that code
    // page leaves undefined, and no byte of code 32 or less at either end
    std::string nick;
    std::int32_t speed = 0;
};

// Why a body was turned away: the HTTP status and a one-line reason for the client.
struct Rejection {
    unsigned status = 400;
    std::string reason;
};

constexpr std::size_t MaxNickBytes = 15;

// Reads a form body "op=add&nick=...&speed=...&time=<check code>" and checks
// every field: each of the four exactly once and nothing else, op "add", a nick
// as the program sends it (see Submission::nick), a plain decimal speed from 1 to
// maxSpeed, and a check code that the program could have made from nick and speed.
std::variant<Submission, Rejection> ParseSubmission(std::string_view body, std::int32_t maxSpeed);
