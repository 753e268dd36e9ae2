#pragma once

#include "server/ScoreStore.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The one thread that writes scores. Scores that arrive while a commit is on
// its way are stored together in the next one, so many clients share each
// sync to disk. Every score's callback runs on this thread once its commit is
// done (true) or has failed (false).
class ScoreWriter
{
public:
    using Done = std::function<void(bool stored)>;

    // onCommitted runs on the writer thread after each successful commit.
    ScoreWriter(const std::string& databasePath, std::function<void()> onCommitted);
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

    ScoreStore store_;
    std::function<void()> onCommitted_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Pending> queue_;
    bool stopping_ = false;
    std::thread thread_; // last: starts once everything above exists
};
