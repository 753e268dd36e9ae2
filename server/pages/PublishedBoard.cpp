#include "server/pages/PublishedBoard.h"

PublishedBoard::PublishedBoard(std::function<void()> wanted)
    : wanted_(std::move(wanted)), current_(MakeBoardSnapshot(0, {}))
{
}

std::shared_ptr<const BoardSnapshot> PublishedBoard::Current() const
{
    wanted_();
    const std::lock_guard lock(mutex_);
    return current_;
}

std::uint64_t PublishedBoard::Version() const
{
    wanted_();
    return version_.load(std::memory_order_acquire);
}

void PublishedBoard::Publish(std::vector<RankedScore> rows)
{
    const std::uint64_t version = version_.load(std::memory_order_relaxed) + 1;
    std::shared_ptr<const BoardSnapshot> next = MakeBoardSnapshot(version, std::move(rows));
    {
        const std::lock_guard lock(mutex_);
        current_.swap(next);
    }
    version_.store(version, std::memory_order_release);
    // The old snapshot goes here, outside the lock, unless a reader still holds it.
}
