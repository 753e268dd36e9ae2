#include "server/store/ScoreWriter.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>

namespace
{

constexpr std::size_t MaxBatch = 1000;

} // namespace

ScoreWriter::ScoreWriter(std::unique_ptr<ScoreStore> store, std::function<void()> onCommitted)
    : store_(std::move(store)), onCommitted_(std::move(onCommitted)), thread_([this] { Run(); })
{
}

ScoreWriter::~ScoreWriter()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ScoreWriter::Add(NewScore score, Done done)
{
    {
        const std::lock_guard lock(mutex_);
        queue_.push_back(Pending{std::move(score), std::move(done)});
    }
    wake_.notify_one();
}

StoreOutcome ScoreWriter::Store(const std::vector<NewScore>& scores)
{
    try {
        store_->Add(scores);
        if (unavailable_)
            std::fputs("the score database is back\n", stderr);
        unavailable_ = false;
        return StoreOutcome::Stored;
    } catch (const StoreUnavailable& error) {
        // One line when it goes away, not one per batch while it stays away.
        if (!unavailable_)
            std::fprintf(stderr, "%s; adds get 503 until it is back\n", error.what());
        unavailable_ = true;
        return StoreOutcome::Unavailable;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "storing %zu score(s) failed: %s\n", scores.size(), error.what());
        return StoreOutcome::Failed;
    }
}

void ScoreWriter::Run()
{
    std::vector<Pending> batch;
    std::vector<NewScore> scores;
    for (;;) {
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return; // stopping, and nothing left to store
            // A bounded batch keeps one transaction's answers small.
            const std::size_t taken = std::min(queue_.size(), MaxBatch);
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + static_cast<long>(taken)));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(taken));
        }
        scores.clear();
        for (Pending& pending : batch)
            scores.push_back(pending.score);
        const StoreOutcome outcome = Store(scores);
        if (outcome == StoreOutcome::Stored && onCommitted_)
            onCommitted_();
        for (Pending& pending : batch)
            pending.done(outcome);
        batch.clear();
    }
}
