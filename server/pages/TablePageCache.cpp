/*
 * Holds the current boards in an atomic shared pointer that a publisher replaces whole, and passes
 * nick and past-period reads from the store to their keepers.
 */
#include "server/pages/TablePageCache.h"

#include <ctime>

TablePageCache::TablePageCache(std::function<void()> wanted) : wanted_(std::move(wanted))
{
    BoardModel empty;
    empty.Reset(std::time(nullptr), {}, {});
    snapshot_.store(std::make_shared<const BoardSnapshot>(empty.Now(), empty.Boards()));
}

std::shared_ptr<const BoardSnapshot> TablePageCache::Snapshot() const
{
    // Runs before the load, so the owner is told even when the snapshot returned is unchanged.
    wanted_();
    return snapshot_.load(std::memory_order_acquire);
}

void TablePageCache::Publish(std::shared_ptr<const BoardSnapshot> snapshot)
{
    snapshot_.store(std::move(snapshot), std::memory_order_release);
}

void TablePageCache::ReadNick(ScoreStore& store, const std::string& nick)
{
    nicks_.Keep(nick, store.ScoresOf(nick));
}

void TablePageCache::ReadPastBoard(ScoreStore& store, const Period& period)
{
    past_.Keep(BuildBoard(period, store.ScoresBetween(period.start, period.end)));
}
