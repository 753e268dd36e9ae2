#pragma once

#include "server/pages/Board.h"
#include "server/pages/BoardSource.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

// Which boards are kept in memory: all time, and the current and the
// previous day, week and month.
enum class BoardSlot { All, Day, Week, Month, PreviousDay, PreviousWeek, PreviousMonth };
constexpr std::size_t BoardSlots = 7;

using BoardSet = std::array<std::shared_ptr<const Board>, BoardSlots>;
using BoardSources = std::array<BoardSource, BoardSlots>;

// Each kept board's best per nick, kept up to date as scores are stored,
// so that a commit costs no reading of the whole board. Owned by the thread
// that owns the database.
class BoardModel
{
public:
    // The first time any kept board of `now` may hold: the start of the
    // previous month (which is never after the previous week's start).
    static std::int64_t WindowStart(std::int64_t now);

    // Starts again for the periods around `now`: the all-time bests and
    // every score since WindowStart(now), read after them.
    void Reset(std::int64_t now, std::vector<RankedScore> bests,
               std::span<const StoredScore> window);

    // Takes scores stored since; a score taken before changes nothing.
    void Apply(std::span<const StoredScore> scores);

    // The boards as they stand, to publish: each the last board made whole
    // and what changed since. A board made whole only every so many changed
    // rows keeps a publishing after each commit cheap, whatever the boards' size.
    BoardSources Sources();

    // The boards as they stand, each made whole; a board that did not
    // change since the last call is the very same object.
    const BoardSet& Boards();

    std::int64_t Now() const { return now_; }
    // The largest score id taken.
    std::int64_t LastId() const { return lastId_; }
    // When the current day ends: the boards must then be read anew.
    std::int64_t NextRollover() const { return PeriodHolding(PeriodKind::Day, now_).end; }

private:
    struct Kept {
        Period period;
        std::size_t nicks = 0; // with a best on it
        bool changed = true;
        // Since the last Sources(): the rows that left (a nick's former best)
        // and the ones that came, so that the next board is merged from the
        // last one rather than sorted whole.
        std::vector<RankedScore> left, came;
    };
    // A nick's best on one kept board.
    struct Best {
        bool held = false;
        std::int32_t speed = 0;
        std::int64_t postedAt = 0;
        std::int64_t scoreId = 0;
    };
    // Each nick's best on every kept board, so a score costs one look-up.
    using Bests = std::unordered_map<std::string, std::array<Best, BoardSlots>>;

    void Take(std::size_t slot, const std::string& nick, Best& best, const RankedScore& score);
    // What changed on board `slot` since the last call, with only each
    // nick's present best among the rows that came.
    std::shared_ptr<BoardDelta> TakeDelta(std::size_t slot);
    // Board `slot` from its bests, sorted.
    std::shared_ptr<const Board> Sorted(std::size_t slot);
    // Board `slot` made whole in its cell becomes the base of the next ones.
    void Rebase(std::size_t slot);

    std::int64_t now_ = 0;
    std::int64_t lastId_ = 0;
    // Off while a reload takes the window: its boards are sorted whole.
    bool recording_ = true;
    std::array<Kept, BoardSlots> kept_;
    Bests bests_;
    BoardSet boards_; // the bases: each board as last made whole
    // Published since each base: the changes, and the cell they are made whole in.
    std::array<std::shared_ptr<const BoardDelta>, BoardSlots> changes_;
    std::array<std::shared_ptr<BoardCell>, BoardSlots> cells_;
};
