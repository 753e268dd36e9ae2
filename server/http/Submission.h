#pragma once

#include "protocol/Nick.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

// One score as the program posts it, after every check has passed.
struct Submission {
    // Windows-1250 bytes that CheckNick (protocol/Nick.h) takes: 1 to 15 of
    // them, no blank or no-break space at either end, nothing invisible inside
    std::string nick;
    std::int32_t speed = 0;
};

// Why a body was turned away: the HTTP status and a one-line reason for the client.
struct Rejection {
    unsigned status = 400;
    std::string reason;
};

// Reads a form body "op=add&nick=...&speed=...&time=<check code>" and checks
// every field: each of the four exactly once and nothing else, op "add", a nick
// as the program sends it (see Submission::nick), a plain decimal speed from 1 to
// maxSpeed, and a check code that the program could have made from nick and speed.
std::variant<Submission, Rejection> ParseSubmission(std::string_view body, std::int32_t maxSpeed);
