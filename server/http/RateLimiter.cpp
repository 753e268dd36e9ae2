#include "server/http/RateLimiter.h"

#include "server/http/RequestLog.h"

namespace
{
constexpr auto Window = std::chrono::minutes(1);
}

RateLimiter::Verdict RateLimiter::Allow(const std::string& clientKey, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return {};
    const std::lock_guard lock(mutex_);
    ForgetQuietClients(now);
    Client& client = recent_[clientKey];
    while (!client.adds.empty() && now - client.adds.front() >= Window)
        client.adds.pop_front();
    if (client.adds.size() < static_cast<std::size_t>(perMinute_)) {
        client.adds.push_back(now);
        return {};
    }
    // Refused adds are not counted as adds, so the client is free again a minute on.
    ++client.refusalsNotLogged;
    if (client.logged && now - client.lastLogged < Window)
        return {false, 0};
    client.logged = true;
    client.lastLogged = now;
    const std::uint64_t count = client.refusalsNotLogged;
    client.refusalsNotLogged = 0;
    return {false, count};
}

// Clients that sent nothing for a minute take no memory: the map stays as
// small as the set of recent senders. Refusals not logged yet are logged now.
void RateLimiter::ForgetQuietClients(Clock::time_point now)
{
    if (now < nextSweep_)
        return;
    nextSweep_ = now + Window;
    for (auto entry = recent_.begin(); entry != recent_.end();) {
        Client& client = entry->second;
        const bool addsOver = client.adds.empty() || now - client.adds.back() >= Window;
        const bool logOver = !client.logged || now - client.lastLogged >= Window;
        if (!addsOver || !logOver) {
            ++entry;
        } else if (client.refusalsNotLogged != 0) {
            LogRefusedAdds(entry->first, client.refusalsNotLogged);
            client.lastLogged = now;
            client.refusalsNotLogged = 0;
            ++entry; // forgotten a minute on, unless it sends again
        } else {
            entry = recent_.erase(entry);
        }
    }
}
