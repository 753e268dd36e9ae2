#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// One score as the program posts it, after every check has passed.
struct Submission {
    std::string nick; // Windows-1250 bytes, 1 to 15 of them, no control bytes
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
// of 1 to 15 bytes without control bytes, a plain decimal speed from 1 to
// maxSpeed, and a check code that the program could have made from nick and speed.
std::variant<Submission, Rejection> ParseSubmission(std::string_view body, std::int32_t maxSpeed);
