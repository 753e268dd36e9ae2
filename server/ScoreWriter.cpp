/*
 * Stores scores in batches on one background thread. Add queues a score with its callback under
 * the mutex; Run takes the whole queue, stores it in one call and gives every callback in the
 * batch the same outcome. After the destructor sets stopping_, Run goes on until the queue is
 * empty.
 */
#include "server/ScoreWriter.h"

#include <cstdio>
#include <exception>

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
        // Only the writer thread touches this flag, so it needs no lock.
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
            // Taking the queue by swap releases the mutex before the slow commit, so Add is not
            // held up.
            batch.swap(queue_);
        }
        scores.clear();
        for (Pending& pending : batch)
            scores.push_back(pending.score);
        const StoreOutcome outcome = Store(scores);
        // Runs before the callbacks, so its work is done before a client hears that its score is
        // stored.
        if (outcome == StoreOutcome::Stored && onCommitted_)
            onCommitted_();
        // Callbacks must not throw: nothing here catches, and an exception leaving the thread ends
        // the process.
        for (Pending& pending : batch)
            pending.done(outcome);
        batch.clear();
    }
}
