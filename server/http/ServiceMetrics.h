#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CommitHistogram;

// The service's counters for /metrics: relaxed atomics that any network
// thread bumps without a lock, and the rendering of them (with the gauges
// read at that moment) in Prometheus's text format.
class ServiceMetrics
{
public:
    enum class Route : std::size_t { Home, Table, Add, Healthz, Readyz, Metrics, Other, Count };
    enum class Refusal : std::size_t {
        RateLimited,
        Invalid,
        CrossSite,
        Unavailable,
        Busy,
        Failed,
        InDoubt,
        Count
    };
    // The statuses counted one by one; any other counts as "other".
    static constexpr std::array<unsigned, 15> Statuses = {200, 400, 403, 404, 405, 408, 411, 413,
                                                          414, 429, 431, 500, 501, 503, 504};

    // What /metrics reads besides the counters, at the moment it is asked.
    struct Gauges {
        std::size_t queuedScores = 0;
        std::size_t rateLimitEntries = 0;
        bool databaseReachable = true;
        bool readyForAdds = true;
        const CommitHistogram* commits = nullptr;
    };

    static Route RouteOf(std::string_view method, std::string_view target);

    void CountRequest(Route route, unsigned status);
    void CountStored() { stored_.fetch_add(1, std::memory_order_relaxed); }
    void CountRefused(Refusal why);
    void ConnectionOpened() { open_.fetch_add(1, std::memory_order_relaxed); }
    void ConnectionClosed() { open_.fetch_sub(1, std::memory_order_relaxed); }
    void CountRefusedAtCap() { refusedAtCap_.fetch_add(1, std::memory_order_relaxed); }
    void CountIdleClosedAtCap() { idleClosedAtCap_.fetch_add(1, std::memory_order_relaxed); }

    std::string Render(const Gauges& gauges) const;

private:
    static constexpr std::size_t Routes = static_cast<std::size_t>(Route::Count);
    static constexpr std::size_t Refusals = static_cast<std::size_t>(Refusal::Count);
    std::array<std::array<std::atomic<std::uint64_t>, Statuses.size() + 1>, Routes> requests_{};
    std::array<std::atomic<std::uint64_t>, Refusals> refused_{};
    std::atomic<std::uint64_t> stored_{0};
    std::atomic<std::int64_t> open_{0};
    std::atomic<std::uint64_t> refusedAtCap_{0};
    std::atomic<std::uint64_t> idleClosedAtCap_{0};
};
