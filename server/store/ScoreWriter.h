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

// What the pages above need read from the store, on the writer's thread.
// Each may throw when the store cannot be read.
struct PageUpkeep {
    // Reads every board afresh and publishes them.
    std::function<void(ScoreStore&)> reload;
    // Reads what was stored since the last look and publishes what changed.
    std::function<void(ScoreStore&)> update;
    // Seconds until the boards must be published anew without a commit.
    std::function<std::int64_t()> secondsToRollover;
};

// The one thread that owns the database: no other thread ever waits for it.
// Scores that arrive while a commit is on its way are stored together in the
// next one, so many clients share each sync to disk. After a commit, when
// another process's commit shows in the store's change mark (asked while the
// boards are wanted, at most once per the store's check interval), and when
// a day ends, it has the pages updated; it reads a nick's scores when asked.
class ScoreWriter
{
public:
    using Done = std::function<void(StoreOutcome)>;

    // How long a score may wait in the queue before its batch is sent; past
    // it, it is answered Busy, never sent, even while the thread is held up
    // by the database.
    static constexpr auto QueueDeadline = std::chrono::seconds(3);
    // How many scores may wait; more are answered Busy at once.
    static constexpr std::size_t MaxQueued = 10000;
    // How often other processes' commits are looked for, and the store asked
    // whether it could take an add, while no one asks for the boards: a
    // change made elsewhere (another instance, a moderator, SQL by hand) is
    // then on the pages before the next reader comes.
    static constexpr auto IdleCheck = std::chrono::seconds(1);
    // How many nicks' reads may wait; more are answered Busy at once.
    static constexpr std::size_t MaxReadsQueued = 1000;
    // How long after its commit a stored score may wait for the boards that
    // hold it, while adds keep coming, before the boards are published.
    static constexpr auto PublishWithin = std::chrono::milliseconds(2);

    // Has the first boards read and published before it returns; throws
    // when the database cannot be read. Every deadline and interval is read
    // on `clock`, which must outlive the writer.
    ScoreWriter(std::unique_ptr<ScoreStore> store, PageUpkeep upkeep,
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

    // What a page too rare to keep ready needs read first (a nick's scores,
    // a past board), run on the writer's thread.
    using ReadJob = std::function<void(ScoreStore&)>;

    // Has `read` run; `done` runs on the writer thread once it has (Stored),
    // or failed (Unavailable, Failed), or at once when too many reads wait
    // (Busy). The caller bounds its own wait: a read held up by the database
    // is still done when it can be.
    void Read(ReadJob read, Done done);

    // A board was asked for: other processes' commits are worth looking
    // for. Cheap; any thread may call it.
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
    struct PendingRead {
        ReadJob read;
        Done done;
    };

    void Run();
    // Answers the scores that waited too long in the queue.
    void Expire();
    // Commits a batch; its stored scores wait for PublishStored(), the
    // others are answered.
    StoreOutcome StoreBatch(std::vector<Pending>& batch);
    // Has the pages updated, then answers the scores stored since the last time.
    void PublishStored();
    StoreOutcome Store(const std::vector<NewScore>& scores);
    // Has the pages updated; false when the store cannot be read.
    bool Refresh();
    void DoRead(PendingRead& read);
    void NoteRollover();
    // Publishes the table anew when another process has changed the scores.
    void CheckForOthers();
    // One log line when the table cannot be read, one when it can again.
    void NoteTableTrouble(const char* problem);
    // Marks the state not ready for `problem`; reachable: whether the
    // database still answers (unknown: as it was).
    void NoteNotWritable(const char* problem, std::optional<bool> reachable);
    // Adds cannot be stored: logged when it starts or its cause changes, at
    // most a line a second.
    void NoteFault(const StoreUnavailable& error, std::optional<bool> reachable);

    const WaitClock& clock_;
    std::unique_ptr<ScoreStore> store_;
    const PageUpkeep upkeep_;
    const std::string description_;
    // The writer thread's own state.
    bool unavailable_ = false; // told the log that the database is away
    std::optional<StoreFault> lastFault_;
    WaitClock::TimePoint lastFaultLine_{};
    bool tableTroubled_ = false;
    std::string renderedMark_;
    WaitClock::TimePoint nextCheck_{};
    WaitClock::TimePoint lastCheck_{};
    std::string handMark_;            // the store's HandChangeMark() at the last full read
    WaitClock::TimePoint rollover_{}; // when the day ends
    std::vector<Done> unpublished_;   // stored, waiting for the boards that hold them
    WaitClock::TimePoint firstUnpublished_{};

    WriterState state_;
    std::atomic<bool> wanted_{false}; // written under mutex_, read anywhere
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable expiring_;
    std::deque<Pending> queue_; // oldest first, so the first one expires first
    std::deque<PendingRead> reads_;
    bool stopping_ = false;
    bool lateNoted_ = false; // told the log that scores wait too long
    // Last: they start once everything above exists.
    std::thread thread_;
    std::thread expirer_;
};
