/*
 * Keeps scores in memory in a state the test shares, with that state's one mutex held for each
 * access. Adding appends to a single vector and bumps a change counter; the reads compute their
 * answers from that vector each time, so they see what either side has stored. An add can be held
 * on the condition variable until the test releases it or the store is interrupted.
 */
#include "FakeScoreStore.h"

#include <algorithm>
#include <map>

void FakeScoreStore::State::StoreElsewhere(const NewScore& score)
{
    const std::lock_guard lock(mutex);
    stored.push_back(score);
    ++changes;
}

void FakeScoreStore::State::Release()
{
    {
        // The flag changes under the mutex so that an add between testing it and falling asleep
        // cannot miss the wake-up.
        const std::lock_guard lock(mutex);
        addsHeld = false;
    }
    released.notify_all();
}

// The clock is kept by reference and must outlive the store.
FakeScoreStore::FakeScoreStore(std::shared_ptr<State> state, const WaitClock& clock)
    : state_(std::move(state)), clock_(clock)
{
}

void FakeScoreStore::Add(const std::vector<NewScore>& scores)
{
    std::unique_lock lock(state_->mutex);
    // Counted before the wait, so a held add already shows in the count.
    ++state_->addCalls;
    state_->released.wait(lock, [this] { return !state_->addsHeld || state_->interrupted; });
    if (state_->interrupted)
        throw StoreUnavailable("the fake store was interrupted");
    // Read after the wait: a failure chosen while the add was held still applies.
    switch (state_->addFailure) {
    case Failure::None:
        break;
    case Failure::Unavailable:
        throw StoreUnavailable("the fake database is away");
    case Failure::InDoubt:
        // In doubt means the scores are stored and counted, yet the caller gets an exception.
        state_->stored.insert(state_->stored.end(), scores.begin(), scores.end());
        ++state_->changes;
        throw StoreInDoubt("the fake connection went after the commit");
    case Failure::Other:
        throw std::runtime_error("the fake database refused it");
    }
    state_->stored.insert(state_->stored.end(), scores.begin(), scores.end());
    // One step per call, however many scores it brought.
    ++state_->changes;
}

std::vector<RankedScore> FakeScoreStore::Top(int limit)
{
    const std::lock_guard lock(state_->mutex);
    ++state_->topCalls;
    if (state_->topFails)
        throw StoreUnavailable("the fake database cannot be read");
    std::map<std::string, RankedScore> best;
    for (const NewScore& score : state_->stored) {
        auto [entry, added] = best.try_emplace(score.nick, score.nick, score.speed, score.postedAt);
        // Strictly faster only: on equal speeds the nick keeps the score stored first.
        if (!added && score.speed > entry->second.speed)
            entry->second = RankedScore{score.nick, score.speed, score.postedAt};
    }
    std::vector<RankedScore> rows;
    for (auto& [nick, row] : best)
        rows.push_back(row);
    // Fastest first, then earliest; full ties stay in the map's nick order.
    std::stable_sort(rows.begin(), rows.end(), [](const RankedScore& a, const RankedScore& b) {
        return a.speed != b.speed ? a.speed > b.speed : a.postedAt < b.postedAt;
    });
    // A limit of 0 or less returns every row.
    if (limit > 0 && rows.size() > static_cast<std::size_t>(limit))
        rows.resize(static_cast<std::size_t>(limit));
    return rows;
}

// The test runs with the mutex held, so it must not call back into the store.
template <typename Test> std::vector<StoredScore> FakeScoreStore::Where(Test test)
{
    const std::lock_guard lock(state_->mutex);
    if (state_->interrupted)
        throw StoreUnavailable("interrupted");
    std::vector<StoredScore> found;
    for (std::size_t i = 0; i < state_->stored.size(); ++i) {
        const NewScore& score = state_->stored[i];
        const StoredScore stored{score.nick, score.speed, score.postedAt,
                                 static_cast<std::int64_t>(i + 1)};
        if (test(stored))
            found.push_back(stored);
    }
    return found;
}

std::vector<StoredScore> FakeScoreStore::ScoresBetween(std::int64_t from, std::int64_t to)
{
    // Half-open: from 100 to 200 takes a score posted at 100 but not one at 200.
    return Where([&](const StoredScore& s) { return s.postedAt >= from && s.postedAt < to; });
}

std::vector<StoredScore> FakeScoreStore::ScoresAfter(std::int64_t afterId)
{
    return Where([&](const StoredScore& s) { return s.id > afterId; });
}

std::vector<StoredScore> FakeScoreStore::ScoresOf(const std::string& nick)
{
    return Where([&](const StoredScore& s) { return s.nick == nick; });
}

std::string FakeScoreStore::ChangeMark()
{
    const std::lock_guard lock(state_->mutex);
    state_->marksAsked.push_back(clock_.Now());
    return std::to_string(state_->changes);
}

std::chrono::milliseconds FakeScoreStore::ChangeCheckInterval() const
{
    const std::lock_guard lock(state_->mutex);
    return state_->checkInterval;
}

void FakeScoreStore::Interrupt()
{
    {
        const std::lock_guard lock(state_->mutex);
        state_->interrupted = true;
    }
    state_->released.notify_all();
}
