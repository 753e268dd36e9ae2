#pragma once

#include "server/pages/Board.h"
#include "server/pages/BoardQuery.h"
#include "server/pages/PublishedPage.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

class BoardSnapshot;

// Boards of periods before the kept ones (a date=YYYY-MM-DD further back
// than the previous day, week or month), read from the database when first
// asked for. A past period gains no scores, so a board is read once; its
// pages are rendered when asked for and again when the boards are published
// anew (the links to the current periods change at midnight).
class PastBoards
{
public:
    // The ceiling: at most this many boards, with this many rows in all, or
    // the one asked for last when it alone has more.
    static constexpr std::size_t MaxBoards = 64;
    static constexpr std::size_t MaxRows = 200000;

    // Page `page` of the board of `period` in `format`, if it is kept; nullptr when not.
    PageHandle Find(const Period& period, std::size_t page, PageFormat format,
                    const BoardSnapshot& snapshot);

    void Keep(Board board);

    std::size_t KeptBoards();

private:
    using Key = std::pair<int, std::int64_t>; // kind and start
    struct Entry {
        explicit Entry(Board kept) : board(std::move(kept)) {}
        const Board board;
        std::mutex mutex; // guards what follows
        std::uint64_t renderedFor = 0;
        std::map<std::pair<std::size_t, PageFormat>, PageHandle> pages;
    };
    struct Kept {
        std::shared_ptr<Entry> entry;
        std::list<Key>::iterator use;
    };

    std::mutex mutex_; // guards what follows
    std::map<Key, Kept> kept_;
    std::list<Key> uses_; // most recently used first
    std::size_t rows_ = 0;
};
