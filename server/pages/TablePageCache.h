#pragma once

#include "server/pages/BoardSnapshot.h"
#include "server/pages/NickPages.h"
#include "server/pages/PastBoards.h"
#include "server/store/ScoreStore.h"

#include <atomic>
#include <functional>
#include <memory>

// The boards and their pages as the thread that owns the database last
// published them, and the nicks' pages it has read. Network threads only
// load them: however slow the database, a board is answered from memory.
// While the database cannot be read, the last good boards stay.
class TablePageCache
{
public:
    // `wanted` runs on every request for a board (it must be cheap): the
    // owner of the database then looks for other processes' commits.
    explicit TablePageCache(std::function<void()> wanted);
    TablePageCache(const TablePageCache&) = delete;
    TablePageCache& operator=(const TablePageCache&) = delete;

    // The current boards; never waits for the database.
    std::shared_ptr<const BoardSnapshot> Snapshot() const;

    // Makes `snapshot` the current one; called by the database's owner.
    void Publish(std::shared_ptr<const BoardSnapshot> snapshot);

    NickPages& Nicks() { return nicks_; }
    PastBoards& Past() { return past_; }

    // Reads into Nicks() or Past() what a page of either needs; run by the
    // database's owner. Throw when the store cannot be read.
    void ReadNick(ScoreStore& store, const std::string& nick);
    void ReadPastBoard(ScoreStore& store, const Period& period);

private:
    const std::function<void()> wanted_;
    std::atomic<std::shared_ptr<const BoardSnapshot>> snapshot_;
    NickPages nicks_;
    PastBoards past_;
};
