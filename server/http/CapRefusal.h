#pragma once

#include "server/http/Http.h"

#include <atomic>
#include <cstdint>
#include <string>

// Answers connections refused at a connection cap, at once: 503 with
// Retry-After, in the HTTP version of the client's first line when that has
// arrived already (a client sends its request as soon as it is connected;
// one refused is not waited for, so that a flood of them holds no
// descriptor), else HTTP/1.1. What the client sent is read first, so the
// close does not reset the answer away. One log line a second at most says
// how many were refused.
class CapRefusal
{
public:
    void Refuse(tcp::socket socket, const std::string& client);

private:
    void NoteRefusal(const std::string& client);

    std::atomic<std::int64_t> lastLogSecond_{0};
    std::atomic<std::uint64_t> unlogged_{0};
};
