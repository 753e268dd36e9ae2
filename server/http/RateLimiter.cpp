#include "server/http/RateLimiter.h"

#include "server/http/RequestLog.h"

#include <algorithm>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace
{

constexpr auto Window = std::chrono::minutes(1);

// Forgetting this many keys at once frees enough to hand the pages back to
// the system: the allocator keeps freed memory of its own accord.
constexpr std::size_t KeysWorthTrimming = 1024;

} // namespace

RateLimiter::RateLimiter(int perMinute, std::size_t maxClients)
    : perMinute_(perMinute), maxClients_(std::max<std::size_t>(maxClients, 1))
{
}

RateLimiter::Verdict RateLimiter::Allow(const std::string& clientKey, Clock::time_point now)
{
    if (perMinute_ <= 0)
        return {};
    const std::lock_guard lock(mutex_);
    if (now >= nextSweep_)
        SweepLocked(now);
    auto entry = recent_.find(clientKey);
    if (entry == recent_.end()) {
        if (recent_.size() >= maxClients_)
            MakeRoom();
        entry = recent_.try_emplace(clientKey).first;
    }
    Client& client = entry->second;
    std::vector<Clock::time_point>& adds = client.adds;
    adds.erase(adds.begin(), std::find_if(adds.begin(), adds.end(), [&](Clock::time_point add) {
                   return now - add < Window;
               }));
    if (adds.size() < static_cast<std::size_t>(perMinute_)) {
        adds.push_back(now);
        return {};
    }
    // Refused adds are not counted as adds, so the client is free again a minute on.
    ++client.refusalsNotLogged;
    if (client.logged && now - client.lastLogged < Window)
        return {false, 0};
    client.logged = true;
    client.lastLogged = now;
    return {false, std::exchange(client.refusalsNotLogged, 0)};
}

void RateLimiter::Sweep(Clock::time_point now)
{
    std::size_t forgotten = 0;
    {
        const std::lock_guard lock(mutex_);
        forgotten = SweepLocked(now);
    }
#ifdef __GLIBC__
    // Outside the lock: it walks every arena of the allocator.
    if (forgotten >= KeysWorthTrimming)
        ::malloc_trim(0);
#endif
}

std::size_t RateLimiter::Clients()
{
    const std::lock_guard lock(mutex_);
    return recent_.size();
}

// Clients that sent nothing for a minute take no memory: the map stays as
// small as the set of recent senders. Refusals not logged yet are logged now.
std::size_t RateLimiter::SweepLocked(Clock::time_point now)
{
    nextSweep_ = now + Window;
    std::size_t forgotten = 0;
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
            ++forgotten;
        }
    }
    ShrinkTable();
    return forgotten;
}

// The table is full of keys that added within the minute: the eighth of them
// quiet for longest is forgotten, so that making room costs a pass over the
// table only every so many new keys.
void RateLimiter::MakeRoom()
{
    std::vector<std::pair<Clock::time_point, Table::iterator>> byLastAdd;
    byLastAdd.reserve(recent_.size());
    for (auto entry = recent_.begin(); entry != recent_.end(); ++entry) {
        const std::vector<Clock::time_point>& adds = entry->second.adds;
        byLastAdd.emplace_back(adds.empty() ? Clock::time_point() : adds.back(), entry);
    }
    const std::size_t count = std::max<std::size_t>(byLastAdd.size() / 8, 1);
    std::nth_element(byLastAdd.begin(), byLastAdd.begin() + (count - 1), byLastAdd.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < count; ++i) {
        const auto entry = byLastAdd[i].second;
        if (entry->second.refusalsNotLogged != 0)
            LogRefusedAdds(entry->first, entry->second.refusalsNotLogged);
        recent_.erase(entry);
    }
}

// Erasing keeps the buckets: a table that held a flood of keys gives them
// back once it is mostly empty.
void RateLimiter::ShrinkTable()
{
    if (recent_.empty())
        Table().swap(recent_);
    else if (recent_.bucket_count() > 8 * recent_.size())
        recent_.rehash(0);
}
