#pragma once

#include "server/store/ScoreStore.h"
#include "server/store/WaitClock.h"
#include "server/store/WriterState.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// What became of a score handed to the writer.
enum class StoreOutcome {
    Stored,      // committed
    Failed,      // not stored: the database refused it
    Unavailable, // not stored: the database could not be reached
    Busy,        // not stored: the database did not take it within the deadline
    InDoubt,     // the connection went after the commit was sent; a repeat is stored once
};

// The one thread that owns the database: no other thread ever waits for it.
// Scores that arrive while a commit is on its way are stored together in the
// next one, so many clients share each sync to disk. After a commit that can
// have changed the table (a score fast enough to enter it), and when another
// process's commit shows in the store's change mark (asked while the table is
// wanted, at most once per the store's check interval), it reads the table
// and hands it to `publish`, on its own thread.
class ScoreWriter
{
public:
    using Done = std::function<void(StoreOutcome)>;
    using Publish = std::function<void(std::vector<RankedScore>)>;

    // How long a score may wait in the queue before its batch is sent; past
    // it, it is answered Busy, never sent, even while the thread is held up
    // by the database.
    static constexpr auto QueueDeadline = std::chrono::seconds(3);
    // How many scores may wait; more are answered Busy at once.
    static constexpr std::size_t MaxQueued = 10000;

    // Reads and publishes the first table of `tableRows` rows before it
    // returns; throws when the database cannot be read. Every deadline and
    // interval is read on `clock`, which must outlive the writer.
    ScoreWriter(std::unique_ptr<ScoreStore> store, int tableRows, Publish publish,
                const WaitClock& clock = WaitClock::Steady());
    // Stops, if Stop() has not been called.
    ~ScoreWriter();
    ScoreWriter(const ScoreWriter&) = delete;
    ScoreWriter& operator=(const ScoreWriter&) = delete;

    // Stores what is still queued, unless the database keeps it waiting,
    // answers every score, and ends the thread. Call it once, from the thread
    // that owns the writer.
    void Stop();

    // Queues a score; `done` runs on the writer thread once its commit is
    // done or has failed, or at once when the queue is full.
    void Add(NewScore score, Done done);

    // The table page was asked for: other processes' commits are worth
    // looking for. Cheap; any thread may call it.
    void TableWanted();

    // Where the scores are, for the log.
    std::string StoreDescription() const { return description_; }

    // Whether an add can be stored now, how many wait, how long commits
    // take: read by any thread without waiting for this one. Asking
    // ReadinessWanted() has the thread look at the database again soon.
    const WriterState& State() const { return state_; }
    WriterState& State() { return state_; }
    void ReadinessWanted() { TableWanted(); }

private:
    struct Pending {
        NewScore score;
        Done done;
        WaitClock::TimePoint deadline;
    };

    void Run();
    // Answers the scores that waited too long in the queue.
    void Expire();
    StoreOutcome StoreBatch(std::vector<Pending>& batch);
    StoreOutcome Store(const std::vector<NewScore>& scores);
    // Reads the table and publishes it; false when it cannot be read.
    bool Refresh();
    void PublishTable(std::vector<RankedScore> rows);
    // Whether storing `scores` can have changed the published table.
    bool ReachTable(const std::vector<NewScore>& scores) const;
    // Publishes the table anew when another process has changed the scores.
    void CheckForOthers();
    // One log line when the table cannot be read, one when it can again.
    void NoteTableTrouble(const char* problem);
    // Marks the state not ready for `problem`; reachable: whether the
    // database still answers (unknown: as it was).
    void NoteNotWritable(const char* problem, std::optional<bool> reachable);

    const WaitClock& clock_;
    std::unique_ptr<ScoreStore> store_;
    const int tableRows_;
    const Publish publish_;
    const std::string description_;
    // The writer thread's own state.
    bool unavailable_ = false; // told the log that the database is away
    bool tableTroubled_ = false;
    std::string renderedMark_;
    // What a score must beat to enter the published table: the speed of its
    // last row once it is full. Other processes' commits only ever raise it.
    std::optional<std::int32_t> entrySpeed_;
    WaitClock::TimePoint nextCheck_{};

    WriterState state_;
    std::atomic<bool> wanted_{false}; // written under mutex_, read anywhere
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable expiring_;
    std::deque<Pending> queue_; // oldest first, so the first one expires first
    bool stopping_ = false;
    bool lateNoted_ = false; // told the log that scores wait too long
    // Last: they start once everything above exists.
    std::thread thread_;
    std::thread expirer_;
};
