#pragma once

#include "server/store/ScoreStore.h"
#include "server/store/WaitClock.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

// A ScoreStore in memory whose failures the test chooses. The writer owns the
// store; the test keeps the state, shared with it, to steer and read it.
class FakeScoreStore final : public ScoreStore
{
public:
    enum class Failure { None, Unavailable, InDoubt, Other };

    struct State {
        // Set by the test.
        Failure addFailure = Failure::None;
        bool topFails = false;
        bool addsHeld = false;    // Add waits until the test lets go, or Interrupt()
        bool interrupted = false; // every call from now on throws StoreUnavailable
        std::chrono::milliseconds checkInterval{0};
        // Read by the test.
        std::vector<NewScore> stored;
        int addCalls = 0;
        int topCalls = 0;
        std::vector<WaitClock::TimePoint> marksAsked; // when ChangeMark was called
        int changes = 0;                              // commits, ours and another process's

        std::mutex mutex;
        std::condition_variable released;

        // What a commit through another connection would do.
        void StoreElsewhere(const NewScore& score);
        // Lets held adds go on.
        void Release();
    };

    FakeScoreStore(std::shared_ptr<State> state, const WaitClock& clock);

    void Add(const std::vector<NewScore>& scores) override;
    std::vector<RankedScore> Top(int limit) override;
    // The scores' ids are their places in `stored`, from 1.
    std::vector<StoredScore> ScoresBetween(std::int64_t from, std::int64_t to) override;
    std::vector<StoredScore> ScoresAfter(std::int64_t afterId) override;
    std::vector<StoredScore> ScoresOf(const std::string& nick) override;
    std::string ChangeMark() override;
    std::chrono::milliseconds ChangeCheckInterval() const override;
    std::string Description() const override { return "a fake store"; }
    void Interrupt() override;

private:
    template <typename Test> std::vector<StoredScore> Where(Test test);

    const std::shared_ptr<State> state_;
    const WaitClock& clock_;
};
