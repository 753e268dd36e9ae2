#include "server/RateLimiter.h"

namespace
{
constexpr auto Window = std::chrono::minutes(1);
}

bool RateLimiter::Allow(const std::string& address, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return true;
    const std::lock_guard lock(mutex_);
    ForgetQuietAddresses(now);
    std::deque<Clock::time_point>& times = recent_[address];
    while (!times.empty() && now - times.front() >= Window)
        times.pop_front();
    if (times.size() >= static_cast<std::size_t>(perMinute_))
        return false; // refused adds are not counted, so the address is free again a minute on
    times.push_back(now);
    return true;
}

// Addresses that sent nothing for a minute take no memory: the map stays as
// small as the set of recent senders.
void RateLimiter::ForgetQuietAddresses(Clock::time_point now)
{
    if (now < nextSweep_)
        return;
    nextSweep_ = now + Window;
    for (auto entry = recent_.begin(); entry != recent_.end();) {
        if (entry->second.empty() || now - entry->second.back() >= Window)
            entry = recent_.erase(entry);
        else
            ++entry;
    }
}
