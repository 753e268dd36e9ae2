#pragma once

#include "server/pages/Board.h"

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

    // The boards as they stand; a board that did not change since the last
    // call is the very same object.
    const BoardSet& Boards();

    std::int64_t Now() const { return now_; }
    // The largest score id taken.
    std::int64_t LastId() const { return lastId_; }
    // When the current day ends: the boards must then be read anew.
    std::int64_t NextRollover() const { return PeriodHolding(PeriodKind::Day, now_).end; }

private:
    struct Kept {
        Period period;
        std::unordered_map<std::string, RankedScore> best; // by nick
        bool changed = true;
        // Since the last Boards(): the rows that left (a nick's former best)
        // and the ones that came, so that the next board is merged from the
        // last one in one pass rather than sorted whole.
        std::vector<RankedScore> left, came;
    };
    void Take(Kept& kept, const RankedScore& score);
    // The board of `kept` from `last` (nullptr: from its bests, sorted).
    static std::shared_ptr<const Board> Next(Kept& kept, const Board* last);

    std::int64_t now_ = 0;
    std::int64_t lastId_ = 0;
    // Off while a reload takes the window: its boards are sorted whole.
    bool recording_ = true;
    std::array<Kept, BoardSlots> kept_;
    BoardSet boards_;
};
