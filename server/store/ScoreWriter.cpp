#include "server/store/ScoreWriter.h"

#include "server/log/Log.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace
{

constexpr std::size_t MaxBatch = 1000;

} // namespace

ScoreWriter::ScoreWriter(std::unique_ptr<ScoreStore> store, PageUpkeep upkeep,
                         const WaitClock& clock)
    : clock_(clock), store_(std::move(store)), upkeep_(std::move(upkeep)),
      description_(store_->Description())
{
    // The mark before the boards: a commit in between shows as a change later.
    try {
        renderedMark_ = store_->ChangeMark();
        handMark_ = store_->HandChangeMark();
        upkeep_.reload(*store_);
        try {
            store_->CheckWritable();
        } catch (const StoreUnavailable& error) {
            NoteNotWritable(error.what(), true);
        }
    } catch (const StoreUnavailable& error) {
        // A database not reached yet (the store has said so): the boards are
        // read once it is.
        NoteNotWritable(error.what(), false);
        unavailable_ = true;
        lastFault_ = error.Fault();
        renderedMark_.clear();
    }
    NoteRollover();
    lastCheck_ = clock_.Now();
    nextCheck_ = lastCheck_ + store_->ChangeCheckInterval();
    thread_ = std::thread([this] { Run(); });
    expirer_ = std::thread([this] { Expire(); });
}

ScoreWriter::~ScoreWriter()
{
    Stop();
}

void ScoreWriter::Stop()
{
    if (!thread_.joinable())
        return;
    {
        const std::lock_guard lock(mutex_);
        // Set under the mutex: a thread that has just found nothing to do either sees the flag or
        // is already waiting when the notify comes. Otherwise it could sleep through it, and the
        // joins would hang.
        stopping_ = true;
    }
    wake_.notify_one();
    expiring_.notify_one();
    store_->Interrupt();
    expirer_.join();
    thread_.join();
}

void ScoreWriter::Add(NewScore score, Done done)
{
    {
        const std::lock_guard lock(mutex_);
        if (queue_.size() < MaxQueued) {
            queue_.push_back(
                Pending{std::move(score), std::move(done), clock_.Now() + QueueDeadline});
            state_.SetQueued(queue_.size());
            wake_.notify_one();
            return;
        }
    }
    done(StoreOutcome::Busy);
}

void ScoreWriter::Read(ReadJob read, Done done)
{
    {
        const std::lock_guard lock(mutex_);
        if (reads_.size() < MaxReadsQueued && !stopping_) {
            reads_.push_back(PendingRead{std::move(read), std::move(done)});
            wake_.notify_one();
            return;
        }
    }
    done(StoreOutcome::Busy);
}

void ScoreWriter::NoteRollover()
{
    // A second late, so the clock has surely passed midnight; never further
    // than a day and a bit, whatever the pages say.
    const std::int64_t seconds = std::clamp<std::int64_t>(upkeep_.secondsToRollover(), 0, 90000);
    rollover_ = clock_.Now() + std::chrono::seconds(seconds + 1);
}

void ScoreWriter::DoRead(PendingRead& read)
{
    StoreOutcome outcome = StoreOutcome::Stored;
    try {
        read.read(*store_);
    } catch (const StoreUnavailable&) {
        outcome = StoreOutcome::Unavailable;
    } catch (const std::exception& error) {
        LogMessage(std::string("reading scores for a page failed: ") + error.what());
        outcome = StoreOutcome::Failed;
    }
    read.done(outcome);
}

void ScoreWriter::TableWanted()
{
    if (wanted_.load(std::memory_order_relaxed))
        return;
    {
        const std::lock_guard lock(mutex_);
        // Written under the mutex so that it cannot fall between the writer's test of the flag and
        // its sleep, where the notify would be lost.
        wanted_.store(true, std::memory_order_relaxed);
    }
    wake_.notify_one();
}

StoreOutcome ScoreWriter::Store(const std::vector<NewScore>& scores)
{
    try {
        const auto start = std::chrono::steady_clock::now();
        store_->Add(scores);
        state_.Commits().Record(std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start));
        state_.SetReachable();
        state_.SetReady();
        if (unavailable_)
            LogMessage("the score database is back");
        unavailable_ = false;
        lastFault_.reset();
        return StoreOutcome::Stored;
    } catch (const StoreUnavailable& error) {
        NoteFault(error, std::nullopt);
        return StoreOutcome::Unavailable;
    } catch (const StoreInDoubt& error) {
        LogMessage(std::string(error.what()) + "; " + std::to_string(scores.size()) +
                   " score(s) answered 504, a repeat stores them once");
        return StoreOutcome::InDoubt;
    } catch (const std::exception& error) {
        LogMessage("storing " + std::to_string(scores.size()) +
                   " score(s) failed: " + error.what());
        return StoreOutcome::Failed;
    }
}

StoreOutcome ScoreWriter::StoreBatch(std::vector<Pending>& batch)
{
    std::vector<NewScore> scores;
    scores.reserve(batch.size());
    for (const Pending& pending : batch)
        scores.push_back(pending.score);
    const StoreOutcome outcome = Store(scores);
    if (outcome == StoreOutcome::Stored) {
        // Answered once the boards that hold them are out (PublishStored).
        if (unpublished_.empty())
            firstUnpublished_ = clock_.Now();
        for (Pending& pending : batch)
            unpublished_.push_back(std::move(pending.done));
    } else {
        for (Pending& pending : batch)
            pending.done(outcome);
    }
    batch.clear();
    return outcome;
}

void ScoreWriter::PublishStored()
{
    // The new boards are out before the answers, so a client sees its score
    // on the pages as soon as it is told it is stored.
    if (!Refresh())
        renderedMark_.clear(); // read it again at the next look
    std::vector<Done> answers = std::move(unpublished_);
    unpublished_.clear();
    for (Done& done : answers)
        done(StoreOutcome::Stored);
}

void ScoreWriter::Expire()
{
    std::vector<Pending> late;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        // A score queued now is due no sooner than a deadline from now: no
        // add need wake this thread, and under a flood of adds none does.
        if (queue_.empty())
            clock_.WaitUntil(expiring_, lock, clock_.Now() + QueueDeadline);
        else
            clock_.WaitUntil(expiring_, lock, queue_.front().deadline);
        const WaitClock::TimePoint now = clock_.Now();
        const auto end = std::find_if(queue_.begin(), queue_.end(),
                                      [now](const Pending& p) { return now < p.deadline; });
        if (end == queue_.begin() || stopping_)
            continue;
        late.assign(std::make_move_iterator(queue_.begin()), std::make_move_iterator(end));
        queue_.erase(queue_.begin(), end);
        state_.SetQueued(queue_.size());
        if (!lateNoted_)
            LogMessage(std::to_string(late.size()) + " score(s) waited " +
                       std::to_string(QueueDeadline.count()) +
                       " s for the score database; adds get 503 while it is this slow");
        lateNoted_ = true;
        lock.unlock();
        for (Pending& pending : late)
            pending.done(StoreOutcome::Busy);
        late.clear();
        lock.lock();
    }
}

bool ScoreWriter::Refresh()
{
    try {
        upkeep_.update(*store_);
        NoteRollover();
        if (tableTroubled_)
            LogMessage("the table page is fresh again");
        tableTroubled_ = false;
        return true;
    } catch (const std::exception& error) {
        NoteTableTrouble(error.what());
        return false;
    }
}

void ScoreWriter::CheckForOthers()
{
    try {
        std::string mark = store_->ChangeMark();
        if (mark != renderedMark_) {
            // Scores changed or deleted, not only added: every board afresh.
            std::string hand = store_->HandChangeMark();
            if (hand != handMark_) {
                upkeep_.reload(*store_);
                NoteRollover();
                renderedMark_ = std::move(mark);
                handMark_ = std::move(hand);
            } else if (Refresh()) {
                renderedMark_ = std::move(mark);
            }
        }
    } catch (const std::exception& error) {
        NoteTableTrouble(error.what());
        NoteNotWritable(error.what(), false); // it cannot even be read
        return;
    }
    try {
        store_->CheckWritable();
        state_.SetReachable();
        state_.SetReady();
    } catch (const StoreUnavailable& error) {
        // It answers, and refuses adds: a file damaged in place is said
        // within a second, whether or not an add comes.
        NoteFault(error, error.Fault() != StoreFault::Unreachable);
    }
}

void ScoreWriter::NoteNotWritable(const char* problem, std::optional<bool> reachable)
{
    state_.SetNotReady(problem, reachable.value_or(state_.Reachable()));
}

void ScoreWriter::NoteFault(const StoreUnavailable& error, std::optional<bool> reachable)
{
    NoteNotWritable(error.what(), reachable);
    // --read-only is said once at start, with where the scores are.
    if (error.Fault() == StoreFault::ReadOnly)
        return;
    // One line when it goes away, not one per batch while it stays away; a
    // new cause gets a line too, but a flapping one at most every second.
    const WaitClock::TimePoint now = clock_.Now();
    const bool changed = lastFault_ != error.Fault();
    if (!unavailable_ || (changed && now - lastFaultLine_ >= std::chrono::seconds(1))) {
        LogMessage(std::string(error.what()) + "; adds get 503 " +
                   (error.Fault() == StoreFault::Damaged ? "until a restart" : "until it is back"));
        lastFaultLine_ = now;
    }
    lastFault_ = error.Fault();
    unavailable_ = true;
}

void ScoreWriter::NoteTableTrouble(const char* problem)
{
    if (!tableTroubled_)
        LogMessage("the table page cannot be refreshed (" + std::string(problem) +
                   "); serving the last good one");
    tableTroubled_ = true;
}

void ScoreWriter::Run()
{
    std::vector<Pending> batch;
    std::unique_lock lock(mutex_);
    const auto work = [this] { return stopping_ || !queue_.empty() || !reads_.empty(); };
    for (;;) {
        // Idle until scores or reads come, or the day ends; while the boards
        // are wanted, also until it is time to look for other processes'
        // commits, and at the latest once per IdleCheck (or the store's own
        // interval, if longer) whether or not they are.
        const auto lookDue = [&] {
            return wanted_.load(std::memory_order_relaxed)
                       ? nextCheck_
                       : lastCheck_ + std::max<WaitClock::TimePoint::duration>(
                                          IdleCheck, store_->ChangeCheckInterval());
        };
        if (!work())
            clock_.WaitUntil(wake_, lock, std::min(lookDue(), rollover_)); // the loop looks again
        // A nick's read is quick: it goes before the next batch, so a flood
        // of adds holds up no page for longer than one commit.
        if (!reads_.empty() && !stopping_) {
            PendingRead read = std::move(reads_.front());
            reads_.pop_front();
            lock.unlock();
            DoRead(read);
            lock.lock();
        }
        if (!queue_.empty()) {
            // A bounded batch keeps one transaction's answers small.
            const std::size_t taken = std::min(queue_.size(), MaxBatch);
            batch.assign(std::make_move_iterator(queue_.begin()),
                         std::make_move_iterator(queue_.begin() + static_cast<long>(taken)));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<long>(taken));
            state_.SetQueued(queue_.size());
            lock.unlock();
            const bool stored = StoreBatch(batch) == StoreOutcome::Stored;
            lock.lock();
            lateNoted_ = lateNoted_ && !stored;
            // Adds that came during the commit are committed first, and one
            // publishing of the boards then answers both: under a flood of
            // adds the boards cost once per few commits, not once each.
            if (!unpublished_.empty() && (queue_.empty() || stopping_ ||
                                          clock_.Now() - firstUnpublished_ >= PublishWithin)) {
                lock.unlock();
                PublishStored();
                lock.lock();
            }
            continue;
        }
        if (stopping_) {
            // Nobody waits for a read any more.
            std::deque<PendingRead> reads = std::move(reads_);
            lock.unlock();
            for (PendingRead& read : reads)
                read.done(StoreOutcome::Unavailable);
            return;
        }
        if (clock_.Now() >= rollover_) {
            lock.unlock();
            if (!Refresh())
                rollover_ = clock_.Now() + std::chrono::seconds(1); // try again soon
            lock.lock();
            continue;
        }
        if (clock_.Now() >= lookDue()) {
            wanted_.store(false, std::memory_order_relaxed);
            lock.unlock();
            CheckForOthers();
            lastCheck_ = clock_.Now();
            nextCheck_ = lastCheck_ + store_->ChangeCheckInterval();
            lock.lock();
        }
    }
}
