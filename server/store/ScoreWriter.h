#pragma once

#include "server/store/ScoreStore.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What became of a score handed to the writer.
enum class StoreOutcome {
    Stored,      // committed
    Failed,      // not stored: the database refused it
    Unavailable, // the database could not be reached; not known to be stored
};

// The one thread that writes scores. Scores that arrive while a commit is on
// its way are stored together in the next one, so many clients share each
// sync to disk. Every score's callback runs on this thread once its commit is
// done or has failed.
class ScoreWriter
{
public:
    using Done = std::function<void(StoreOutcome)>;

    // onCommitted runs on the writer thread after each successful commit.
    ScoreWriter(std::unique_ptr<ScoreStore> store, std::function<void()> onCommitted);
    // Stores what is still queued, then ends the thread.
    ~ScoreWriter();
    ScoreWriter(const ScoreWriter&) = delete;
    ScoreWriter& operator=(const ScoreWriter&) = delete;

    void Add(NewScore score, Done done);

private:
    struct Pending {
        NewScore score;
        Done done;
    };

    void Run();
    StoreOutcome Store(const std::vector<NewScore>& scores);

    std::unique_ptr<ScoreStore> store_;
    std::function<void()> onCommitted_;
    bool unavailable_ = false; // told the log that the database is away
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};
