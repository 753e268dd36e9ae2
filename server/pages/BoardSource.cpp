#include "server/pages/BoardSource.h"

#include <algorithm>
#include <unordered_set>

namespace
{

// The base with every change merged in. A row that came at one publishing
// and left at a later one is not on it.
Board Merged(const BoardSource& source)
{
    Board board;
    board.period = source.base->period;
    const BoardDelta& newest = *source.changes;
    if (newest.count == 1) {
        // The one delta is in rank order already: merged as it is.
        board.rows = source.base->rows.Merged(newest.left, newest.came);
    } else {
        std::vector<RankedScore> left, came;
        for (const BoardDelta* delta = &newest; delta != nullptr; delta = delta->before.get()) {
            left.insert(left.end(), delta->left.begin(), delta->left.end());
            came.insert(came.end(), delta->came.begin(), delta->came.end());
        }
        if (!left.empty()) {
            std::unordered_set<std::int64_t> gone;
            for (const RankedScore& row : left)
                gone.insert(row.scoreId);
            std::erase_if(came, [&](const RankedScore& row) { return gone.contains(row.scoreId); });
        }
        std::sort(left.begin(), left.end(), RanksAbove);
        std::sort(came.begin(), came.end(), RanksAbove);
        board.rows = source.base->rows.Merged(left, came);
    }
    board.lastModified = board.rows.Newest();
    return board;
}

} // namespace

const Board& Whole(const BoardSource& source)
{
    if (!source.changes)
        return *source.base;
    BoardCell& cell = *source.cell;
    std::call_once(cell.once, [&] {
        cell.board = Merged(source);
        cell.whole.store(true, std::memory_order_release);
    });
    return cell.board;
}
