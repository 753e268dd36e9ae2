#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// At most `perMinute` adds from one client key in any 60 seconds; 0 lets
// everything through. Refused adds are logged at most once a minute per key,
// with how many there were, so a flood cannot fill the log.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    struct Verdict {
        bool allowed = true;
        // For a refused add: how many refusals of this key the log has not
        // shown yet, this one included, when it is time to log them; else 0.
        std::uint64_t refusalsToLog = 0;
    };

    explicit RateLimiter(int perMinute) : perMinute_(perMinute) {}

    // Counts one add from `clientKey`.
    Verdict Allow(const std::string& clientKey, Clock::time_point now = Clock::now());

private:
    struct Client {
        std::deque<Clock::time_point> adds; // taken in the last minute
        Clock::time_point lastLogged{};
        bool logged = false;
        std::uint64_t refusalsNotLogged = 0;
    };

    void ForgetQuietClients(Clock::time_point now);

    const int perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, Client> recent_;
    Clock::time_point nextSweep_{};
};
