/*
 * Keeps the total in one atomic and the per-key counts in locked maps chosen by the key's hash. A
 * connection passes through Admit, perhaps Rekey, and finally Release, which must be given the key
 * it is counted under by then. Rekey moves only the per-key count; the total changes in Admit and
 * Release.
 */
#include "server/http/ConnectionCounts.h"

#include <functional>

ConnectionCounts::ConnectionCounts(std::size_t maxConnections, std::size_t maxPerClient)
    : maxConnections_(maxConnections), maxPerClient_(maxPerClient)
{
}

bool ConnectionCounts::TakeOne()
{
    std::size_t open = open_.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads `open`, so the cap is tested again on the new value: with a
        // cap of 100 and two threads at 99, one takes the last place and the other sees 100 and is
        // refused.
        if (open >= maxConnections_)
            return false;
    } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return true;
}

ConnectionCounts::Shard& ConnectionCounts::ShardOf(const std::string& clientKey)
{
    return shards_[std::hash<std::string>{}(clientKey) % Shards];
}

bool ConnectionCounts::Admit(const std::string& clientKey, bool pastTheTotal)
{
    const auto take = [&] {
        if (!pastTheTotal)
            return TakeOne();
        open_.fetch_add(1, std::memory_order_relaxed);
        return true;
    };
    if (maxPerClient_ == 0 || clientKey.empty())
        return take();
    Shard& shard = ShardOf(clientKey);
    const std::lock_guard lock(shard.mutex);
    // The key's count is checked and raised under its shard's lock, the total
    // in between: a refusal by either cap leaves both as they were.
    const auto entry = shard.perClient.find(clientKey);
    if (entry != shard.perClient.end() && entry->second >= maxPerClient_)
        return false;
    if (!take())
        return false;
    if (entry != shard.perClient.end())
        ++entry->second;
    else
        shard.perClient.emplace(clientKey, 1);
    return true;
}

bool ConnectionCounts::Rekey(const std::string& from, const std::string& to)
{
    if (maxPerClient_ == 0 || from == to)
        return true;
    // The new key is counted before the old one is given up, so a refusal has nothing to undo. The
    // two shard locks are not held together, so opposite moves cannot deadlock.
    if (!to.empty()) {
        Shard& shard = ShardOf(to);
        const std::lock_guard lock(shard.mutex);
        // A key not yet present starts at 0, below any cap that gets here, so a refusal leaves no
        // empty entry behind.
        std::size_t& count = shard.perClient[to];
        if (count >= maxPerClient_)
            return false;
        ++count;
    }
    if (!from.empty()) {
        Shard& shard = ShardOf(from);
        const std::lock_guard lock(shard.mutex);
        const auto entry = shard.perClient.find(from);
        if (entry != shard.perClient.end() && --entry->second == 0)
            shard.perClient.erase(entry);
    }
    return true;
}

void ConnectionCounts::Release(const std::string& clientKey)
{
    if (maxPerClient_ != 0 && !clientKey.empty()) {
        Shard& shard = ShardOf(clientKey);
        const std::lock_guard lock(shard.mutex);
        const auto entry = shard.perClient.find(clientKey);
        // Erasing at 0 keeps the map down to keys with open connections.
        if (entry != shard.perClient.end() && --entry->second == 0)
            shard.perClient.erase(entry);
    }
    open_.fetch_sub(1, std::memory_order_relaxed);
}
