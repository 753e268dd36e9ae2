#pragma once

#include "server/pages/Board.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

// What changed on a board at one publishing: the rows that left it (a nick's
// former best) and the rows that came, each in rank order, after the
// changes before it.
struct BoardDelta {
    std::vector<RankedScore> left, came;
    std::shared_ptr<const BoardDelta> before; // nullptr: the first since the base
    std::size_t rows = 0;                     // rows of this and every delta before
    std::size_t count = 0;                    // this and every delta before
};

// Where a published board is made whole, once, by whoever first needs its
// rows: a reader, or the thread that owns the database when the changes
// have piled up. That thread then takes it as the base of the next boards.
struct BoardCell {
    std::once_flag once;
    std::atomic<bool> whole{false}; // set once `board` is made, for that thread to see
    Board board;
};

// A board as it is published: the last one made whole and what changed on
// it since. Publishing after a commit then costs the rows the commit
// changed, not a merge of boards that nobody may read before the next one.
struct BoardSource {
    std::shared_ptr<const Board> base;
    std::shared_ptr<const BoardDelta> changes; // newest first; nullptr: the base as it is
    std::shared_ptr<BoardCell> cell;           // with changes: where they are merged in
};

// The board of `source`, its changes merged into its base on the first call
// (any thread, any number at once); the same object after that.
const Board& Whole(const BoardSource& source);
