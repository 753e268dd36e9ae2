#include "server/store/ScoreWriter.h"

#include "server/log/Log.h"

#include <algorithm>
#include <exception>
#include <iterator>

namespace
{

constexpr std::size_t MaxBatch = 1000;

} // namespace

ScoreWriter::ScoreWriter(std::unique_ptr<ScoreStore> store, int tableRows, Publish publish,
                         const WaitClock& clock)
    : clock_(clock), store_(std::move(store)), tableRows_(tableRows), publish_(std::move(publish)),
      description_(store_->Description())
{
    // The mark before the table: a commit in between shows as a change later.
    renderedMark_ = store_->ChangeMark();
    PublishTable(store_->Top(tableRows_));
    nextCheck_ = clock_.Now() + store_->ChangeCheckInterval();
    try {
        store_->CheckWritable();
    } catch (const StoreUnavailable& error) {
        NoteNotWritable(error.what(), true);
    }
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
            if (queue_.size() == 1)
                expiring_.notify_one();
            return;
        }
    }
    done(StoreOutcome::Busy);
}

void ScoreWriter::TableWanted()
{
    if (wanted_.load(std::memory_order_relaxed))
        return;
    {
        const std::lock_guard lock(mutex_);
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
        return StoreOutcome::Stored;
    } catch (const StoreUnavailable& error) {
        // One line when it goes away, not one per batch while it stays away.
        if (!unavailable_)
            LogMessage(std::string(error.what()) + "; adds get 503 until it is back");
        unavailable_ = true;
        NoteNotWritable(error.what(), std::nullopt);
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
    for (const Pending& pending : batch)
        scores.push_back(pending.score);
    const StoreOutcome outcome = Store(scores);
    // The new table is out before the answers, so a client sees its score
    // on the page as soon as it is told it is stored. Most scores are too
    // slow to enter it, and then there is nothing to read.
    if (outcome == StoreOutcome::Stored && ReachTable(scores) && !Refresh())
        renderedMark_.clear(); // read it again at the next look
    for (Pending& pending : batch)
        pending.done(outcome);
    batch.clear();
    return outcome;
}

void ScoreWriter::Expire()
{
    std::vector<Pending> late;
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty())
            expiring_.wait(lock);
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

bool ScoreWriter::ReachTable(const std::vector<NewScore>& scores) const
{
    return !entrySpeed_ || std::any_of(scores.begin(), scores.end(), [this](const NewScore& score) {
        return score.speed > *entrySpeed_;
    });
}

void ScoreWriter::PublishTable(std::vector<RankedScore> rows)
{
    // Ties go to the earlier score, so a new one must be strictly faster
    // than the last row of a full table to show.
    if (rows.empty() || rows.size() < static_cast<std::size_t>(tableRows_))
        entrySpeed_.reset();
    else
        entrySpeed_ = rows.back().speed;
    publish_(std::move(rows));
}

bool ScoreWriter::Refresh()
{
    try {
        PublishTable(store_->Top(tableRows_));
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
        if (mark != renderedMark_ && Refresh())
            renderedMark_ = std::move(mark);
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
        NoteNotWritable(error.what(), true); // it answers, and refuses adds
    }
}

void ScoreWriter::NoteNotWritable(const char* problem, std::optional<bool> reachable)
{
    state_.SetNotReady(problem, reachable.value_or(state_.Reachable()));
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
    const auto work = [this] { return stopping_ || !queue_.empty(); };
    for (;;) {
        // Idle until scores come; while the table is wanted, also until it
        // is time to look for other processes' commits.
        if (!work()) {
            if (wanted_.load(std::memory_order_relaxed))
                clock_.WaitUntil(wake_, lock, nextCheck_); // at once when it is time
            else
                wake_.wait(lock, [&] { return work() || wanted_.load(std::memory_order_relaxed); });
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
            continue;
        }
        if (stopping_)
            return;
        if (wanted_.load(std::memory_order_relaxed) && clock_.Now() >= nextCheck_) {
            wanted_.store(false, std::memory_order_relaxed);
            lock.unlock();
            CheckForOthers();
            nextCheck_ = clock_.Now() + store_->ChangeCheckInterval();
            lock.lock();
        }
    }
}
