#pragma once

#include "server/store/WaitClock.h"

#include <atomic>
#include <chrono>

// A clock that moves only when the test moves it. A thread waiting for a
// moment on it looks at it again every millisecond, so it sees the moment
// come as soon as the test has moved the clock past it.
class ManualClock final : public WaitClock
{
    using Duration = std::chrono::steady_clock::duration;

public:
    TimePoint Now() const override { return TimePoint(Duration(now_.load())); }

    void Advance(Duration by) { now_ += by.count(); }

    void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint until) const override
    {
        if (Now() < until)
            wake.wait_for(lock, std::chrono::milliseconds(1));
    }

private:
    // Far from the epoch, so that deadlines before the start stay in range.
    std::atomic<Duration::rep> now_{Duration(std::chrono::hours(1000)).count()};
};
