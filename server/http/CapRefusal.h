#pragma once

#include "server/http/Http.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// Answers connections refused at a connection cap: 503 with Retry-After in
// the client's HTTP version, read from its first line when it comes within a
// moment, then closed once the client has had the answer. At most a few such
// connections are held at once, each for at most a second or two; past that
// they get the HTTP/1.1 answer at once. One log line a second at most says
// how many were refused.
class CapRefusal
{
public:
    // Connections held to be answered at once; their descriptors come out of
    // the reserve that --max-connections leaves below the open-file limit.
    static constexpr int MaxHeld = 32;

    void Refuse(tcp::socket socket, const std::string& client);

private:
    void NoteRefusal(const std::string& client);

    std::atomic<int> held_{0};
    std::atomic<std::int64_t> lastLogSecond_{0};
    std::atomic<std::uint64_t> unlogged_{0};
};
