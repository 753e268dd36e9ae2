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
        if (open >= maxConnections_)
            return false;
    } while (!open_.compare_exchange_weak(open, open + 1, std::memory_order_relaxed));
    return true;
}

ConnectionCounts::Shard& ConnectionCounts::ShardOf(const std::string& clientKey)
{
    return shards_[std::hash<std::string>{}(clientKey) % Shards];
}

bool ConnectionCounts::Admit(const std::string& clientKey)
{
    if (maxPerClient_ == 0)
        return TakeOne();
    Shard& shard = ShardOf(clientKey);
    const std::lock_guard lock(shard.mutex);
    // The key's count is checked and raised under its shard's lock, the total
    // in between: a refusal by either cap leaves both as they were.
    const auto entry = shard.perClient.find(clientKey);
    if (entry != shard.perClient.end() && entry->second >= maxPerClient_)
        return false;
    if (!TakeOne())
        return false;
    if (entry != shard.perClient.end())
        ++entry->second;
    else
        shard.perClient.emplace(clientKey, 1);
    return true;
}

void ConnectionCounts::Release(const std::string& clientKey)
{
    if (maxPerClient_ != 0) {
        Shard& shard = ShardOf(clientKey);
        const std::lock_guard lock(shard.mutex);
        const auto entry = shard.perClient.find(clientKey);
        if (entry != shard.perClient.end() && --entry->second == 0)
            shard.perClient.erase(entry);
    }
    open_.fetch_sub(1, std::memory_order_relaxed);
}
