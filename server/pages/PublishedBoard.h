#pragma once

#include "server/pages/BoardSnapshot.h"
#include "server/pages/NickPages.h"
#include "server/pages/PastBoards.h"
#include "server/store/ScoreStore.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

// The boards as the thread that owns the database last published them, one
// BoardSnapshot swapped whole, and the pages too rare to keep ready (nicks'
// pages, past boards) that it has read. Network threads only load them:
// however slow the database, a board is answered from memory. While the
// database cannot be read, the last good snapshot stays.
class PublishedBoard
{
public:
    // `wanted` runs whenever a reader looks at the board (it must be cheap):
    // the owner of the database then looks for other processes' commits.
    // Starts with empty boards, version 0.
    explicit PublishedBoard(std::function<void()> wanted);
    PublishedBoard(const PublishedBoard&) = delete;
    PublishedBoard& operator=(const PublishedBoard&) = delete;

    // The current snapshot; never waits for the database.
    std::shared_ptr<const BoardSnapshot> Current() const;

    // The version of the current snapshot, a cheaper load than Current(): a
    // reader that keeps a copy loads it anew only when this has moved past
    // the copy's version. Tells `wanted` too.
    std::uint64_t Version() const;

    // The current snapshot as this thread last loaded it, loaded anew only
    // when a newer one has been published: readers on many cores then share
    // no cache line that any of them writes. The reference stays valid until
    // this thread calls Latest() again.
    const BoardSnapshot& Latest() const;

    // Makes `boards`, as of `now`, the next snapshot and the current one.
    // Called by the database's owner, one call at a time.
    void Publish(std::int64_t now, BoardSources boards);
    void Publish(std::int64_t now, const BoardSet& boards);

    NickPages& Nicks() { return nicks_; }
    PastBoards& Past() { return past_; }

    // Read into Nicks() or Past() what a page of either needs; run by the
    // database's owner. Throw when the store cannot be read.
    void ReadNick(ScoreStore& store, const std::string& nick);
    void ReadPastBoard(ScoreStore& store, const Period& period);

private:
    const std::function<void()> wanted_;
    // A lock held for one pointer copy, not std::atomic<std::shared_ptr>:
    // libstdc++ 12's load() lets go of its lock bit with a relaxed store, so
    // the pointer it read is not ordered before the next store's write (a
    // data race by the letter of the memory model; ThreadSanitizer reports
    // it). Either way every load writes one shared cache line; a reader that
    // wants none per request keeps its copy while Version() stays.
    mutable std::mutex mutex_;
    std::shared_ptr<const BoardSnapshot> current_;
    // Stored after current_: whoever reads a version then loads current_
    // gets that snapshot or a newer one.
    std::atomic<std::uint64_t> version_{0};
    // Tells this board's snapshots from another's in a thread's copy.
    const std::uint64_t id_;
    NickPages nicks_;
    PastBoards past_;
};
