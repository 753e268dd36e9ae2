#include "server/pages/PublishedBoard.h"

PublishedBoard::PublishedBoard(std::function<void()> wanted)
    : wanted_(std::move(wanted)), current_(MakeBoardSnapshot(0, {}))
{
}

std::shared_ptr<const BoardSnapshot> PublishedBoard::Current() const
{
    wanted_();
    return current_.load(std::memory_order_acquire);
}

std::uint64_t PublishedBoard::Version() const
{
    wanted_();
    return version_.load(std::memory_order_acquire);
}

void PublishedBoard::Publish(std::vector<RankedScore> rows)
{
    const std::uint64_t version = version_.load(std::memory_order_relaxed) + 1;
    current_.store(MakeBoardSnapshot(version, std::move(rows)), std::memory_order_release);
    version_.store(version, std::memory_order_release);
}
