#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

// Where a thread reads the time and waits for a moment to come: the steady
// clock in the service; in tests, a clock the test moves, so that no test
// waits out an interval of the service's.
class WaitClock
{
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~WaitClock() = default;

    virtual TimePoint Now() const = 0;

    // Waits on `wake`, under `lock`, until it is notified or `until` has
    // come by this clock. May return sooner: the caller checks again.
    virtual void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                           TimePoint until) const = 0;

    // std::chrono::steady_clock itself.
    static const WaitClock& Steady();

protected:
    WaitClock() = default;
    WaitClock(const WaitClock&) = delete;
    WaitClock& operator=(const WaitClock&) = delete;
};
