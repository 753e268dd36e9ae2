/*
 * Gives waiting code the real steady clock, through one instance shared by every caller.
 */
#include "server/store/WaitClock.h"

namespace
{

class SteadyWaitClock final : public WaitClock
{
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }

    void WaitUntil(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                   TimePoint until) const override
    {
        wake.wait_until(lock, until);
    }
};

} // namespace

const WaitClock& WaitClock::Steady()
{
    // Built on the first call, exactly once even when threads race here.
    static const SteadyWaitClock clock;
    return clock;
}
