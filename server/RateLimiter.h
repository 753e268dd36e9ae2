#pragma once

#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

// At most `perMinute` adds from one address in any 60 seconds; 0 lets everything through.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    explicit RateLimiter(int perMinute) : perMinute_(perMinute) {}

    // Counts one add from `address`; false when it goes over the limit.
    bool Allow(const std::string& address, Clock::time_point now = Clock::now());

private:
    void ForgetQuietAddresses(Clock::time_point now);

    const int perMinute_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::deque<Clock::time_point>> recent_;
    Clock::time_point nextSweep_{};
};
