#include "server/ScoreWriter.h"

#include <cstdio>
#include <exception>

ScoreWriter::ScoreWriter(const std::string& databasePath, std::function<void()> onCommitted)
    : store_(databasePath), onCommitted_(std::move(onCommitted)), thread_([this] { Run(); })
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
            batch.swap(queue_);
        }
        scores.clear();
        for (Pending& pending : batch)
            scores.push_back(pending.score);
        bool stored = false;
        try {
            store_.Add(scores);
            stored = true;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "storing %zu score(s) failed: %s\n", scores.size(), error.what());
        }
        if (stored && onCommitted_)
            onCommitted_();
        for (Pending& pending : batch)
            pending.done(stored);
        batch.clear();
    }
}
