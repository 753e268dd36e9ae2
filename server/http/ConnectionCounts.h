#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

// How many connections are open, overall and per client key, so that one
// client cannot take every file descriptor. Every network thread admits
// through the same counts: the total is one atomic, the per-key counts are
// split over shards of their own lock, so that threads admitting different
// clients seldom meet. Both caps hold exactly: nothing is counted past either,
// not even for a moment, but for a connection let in at the total cap in the
// place of an idle one being closed.
class ConnectionCounts
{
public:
    // maxPerClient 0: no cap per client.
    ConnectionCounts(std::size_t maxConnections, std::size_t maxPerClient);
    ConnectionCounts(const ConnectionCounts&) = delete;
    ConnectionCounts& operator=(const ConnectionCounts&) = delete;

    // Counts a new connection from `clientKey`; false, counting nothing, when
    // either cap is reached. An empty key (a trusted proxy's) has no cap of
    // its own. pastTheTotal: counted even at the total cap, for one that
    // takes the place of an idle connection being closed (the count is over
    // the cap until that one is gone, a moment later).
    bool Admit(const std::string& clientKey, bool pastTheTotal = false);
    // Gives back what Admit() counted.
    void Release(const std::string& clientKey);
    // Counts an admitted connection under `to` instead of `from` (a proxy's
    // connection that has named its client); false, changing nothing, when
    // `to` is at its cap.
    bool Rekey(const std::string& from, const std::string& to);
    bool AtTotalCap() const { return Open() >= maxConnections_; }

    std::size_t Open() const { return open_.load(std::memory_order_relaxed); }

private:
    static constexpr std::size_t Shards = 64;

    struct alignas(64) Shard {
        std::mutex mutex;
        std::unordered_map<std::string, std::size_t> perClient;
    };

    // Takes one of the connections left, if any.
    bool TakeOne();
    Shard& ShardOf(const std::string& clientKey);

    const std::size_t maxConnections_;
    const std::size_t maxPerClient_;
    alignas(64) std::atomic<std::size_t> open_{0};
    std::array<Shard, Shards> shards_;
};
