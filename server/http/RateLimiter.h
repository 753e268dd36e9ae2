#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// At most `perMinute` adds from one client key in any 60 seconds; 0 lets
// everything through. Refused adds are logged at most once a minute per key,
// with how many there were, so a flood cannot fill the log.
//
// Its memory is bounded whatever the clients do: a key quiet for a minute is
// forgotten at the next sweep and its memory given back, and no more than
// `maxClients` keys are held at once. When that many keys have added within
// the minute, the ones quiet for longest are forgotten first (and get a
// fresh minute when they come back): a client that can send from that many
// addresses is not held back by one address's limit anyway.
class RateLimiter
{
public:
    using Clock = std::chrono::steady_clock;

    static constexpr std::size_t DefaultMaxClients = 65536;

    struct Verdict {
        bool allowed = true;
        // For a refused add: how many refusals of this key the log has not
        // shown yet, this one included, when it is time to log them; else 0.
        std::uint64_t refusalsToLog = 0;
    };

    explicit RateLimiter(int perMinute, std::size_t maxClients = DefaultMaxClients);

    // Counts one add from `clientKey`.
    Verdict Allow(const std::string& clientKey, Clock::time_point now = Clock::now());

    // Forgets the keys that sent nothing for a minute, logging refusals not
    // logged yet, and returns their memory. Allow() sweeps once a minute by
    // itself; the service also sweeps on a timer, for when no add comes.
    void Sweep(Clock::time_point now = Clock::now());

    // How many keys are held just now.
    std::size_t Clients();

private:
    // What is kept per key: the times of the adds taken within the last
    // minute, oldest first (at most perMinute of them), and the state of its
    // refusal lines.
    struct Client {
        std::vector<Clock::time_point> adds;
        Clock::time_point lastLogged{};
        std::uint64_t refusalsNotLogged = 0;
        bool logged = false;
    };
    using Table = std::unordered_map<std::string, Client>;

    // Returns how many keys it forgot.
    std::size_t SweepLocked(Clock::time_point now);
    void MakeRoom();
    void ShrinkTable();

    const int perMinute_;
    const std::size_t maxClients_;
    std::mutex mutex_;
    Table recent_;
    Clock::time_point nextSweep_{};
};
