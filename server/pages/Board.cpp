/*
 * Ranks scores into a board and answers questions about it: its pages, a nick's rank and the share
 * of slower rows. BuildBoard filters by period, keeps one best score per nick, sorts those and
 * hands them over as rows. The lookups rely on that order, fastest first.
 */
#include "server/pages/Board.h"

#include <algorithm>
#include <unordered_map>

namespace
{

// Whether `a` ranks above `b`.
bool RanksAbove(const StoredScore& a, const StoredScore& b)
{
    // At equal speed the lower id wins, so ties do not depend on the hash map's order.
    return a.speed != b.speed ? a.speed > b.speed : a.id < b.id;
}

} // namespace

Board BuildBoard(const Period& period, std::span<const StoredScore> scores)
{
    // Keys and pointers refer into `scores`, which must stay unchanged until the rows are copied
    // out.
    std::unordered_map<std::string_view, const StoredScore*> best;
    for (const StoredScore& score : scores) {
        if (!Holds(period, score.postedAt))
            continue;
        // Speeds 90, 120 and 120 with ids 4, 7 and 9 leave id 7 as the nick's best.
        const auto [found, inserted] = best.try_emplace(score.nick, &score);
        if (!inserted && RanksAbove(score, *found->second))
            found->second = &score;
    }
    std::vector<const StoredScore*> order;
    order.reserve(best.size());
    for (const auto& entry : best)
        order.push_back(entry.second);
    std::sort(order.begin(), order.end(),
              [](const StoredScore* a, const StoredScore* b) { return RanksAbove(*a, *b); });
    std::vector<RankedScore> rows;
    rows.reserve(order.size());
    for (const StoredScore* score : order)
        rows.push_back(RankedScore{score->nick, score->speed, score->postedAt});
    Board board{period, BoardRows(std::move(rows)), 0};
    board.lastModified = board.rows.Newest();
    return board;
}

// Nothing here sorts or merges the rows, unlike in BuildBoard.
Board BoardOfBests(std::vector<RankedScore> bests)
{
    Board board{PeriodHolding(PeriodKind::All, 0), BoardRows(std::move(bests)), 0};
    board.lastModified = board.rows.Newest();
    return board;
}

std::size_t PageCount(const Board& board)
{
    // Rounds up, and an empty board still has one page.
    return std::max<std::size_t>(1, (board.rows.size() + RowsPerPage - 1) / RowsPerPage);
}

std::vector<RankedScore> PageRows(const Board& board, std::size_t page)
{
    // Pages count from 1; page 0 would wrap around in the unsigned subtraction below.
    if (page < 1)
        return {};
    return board.rows.Slice((page - 1) * RowsPerPage, RowsPerPage);
}

std::optional<std::size_t> RankOf(const Board& board, std::string_view nick)
{
    const auto found = std::find_if(board.rows.begin(), board.rows.end(),
                                    [&](const RankedScore& row) { return row.nick == nick; });
    if (found == board.rows.end())
        return std::nullopt;
    return static_cast<std::size_t>(found - board.rows.begin()) + 1;
}

int PercentFasterThan(const Board& board, std::int32_t speed)
{
    if (board.rows.empty())
        return 0;
    // Fastest first: the slower ones are the tail past the last row at `speed` or above.
    const auto slower =
        std::partition_point(board.rows.begin(), board.rows.end(),
                             [&](const RankedScore& row) { return row.speed >= speed; });
    // Rows at the same speed do not count as slower: for 120, 100, 100, 80 and speed 100, one row
    // of four remains, giving 25. The division drops any fraction.
    const auto count = static_cast<std::int64_t>(board.rows.end() - slower);
    return static_cast<int>(count * 100 / static_cast<std::int64_t>(board.rows.size()));
}
