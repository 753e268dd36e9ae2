#include "server/pages/Board.h"

#include <algorithm>
#include <unordered_map>

namespace
{

std::int64_t NewestOf(const std::vector<RankedScore>& rows)
{
    std::int64_t newest = 0;
    for (const RankedScore& row : rows)
        newest = std::max(newest, row.postedAt);
    return newest;
}

// Whether `a` ranks above `b`.
bool RanksAbove(const StoredScore& a, const StoredScore& b)
{
    return a.speed != b.speed ? a.speed > b.speed : a.id < b.id;
}

} // namespace

Board BuildBoard(const Period& period, std::span<const StoredScore> scores)
{
    std::unordered_map<std::string_view, const StoredScore*> best;
    for (const StoredScore& score : scores) {
        if (!Holds(period, score.postedAt))
            continue;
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
    Board board{period, {}, 0};
    board.rows.reserve(order.size());
    for (const StoredScore* score : order)
        board.rows.push_back(RankedScore{score->nick, score->speed, score->postedAt});
    board.lastModified = NewestOf(board.rows);
    return board;
}

Board BoardOfBests(std::vector<RankedScore> bests)
{
    Board board{PeriodHolding(PeriodKind::All, 0), std::move(bests), 0};
    board.lastModified = NewestOf(board.rows);
    return board;
}

std::size_t PageCount(const Board& board)
{
    return std::max<std::size_t>(1, (board.rows.size() + RowsPerPage - 1) / RowsPerPage);
}

std::span<const RankedScore> PageRows(const Board& board, std::size_t page)
{
    const std::span<const RankedScore> rows(board.rows);
    if (page < 1 || (page - 1) * RowsPerPage >= rows.size())
        return {};
    const std::size_t first = (page - 1) * RowsPerPage;
    return rows.subspan(first, std::min(RowsPerPage, rows.size() - first));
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
    const auto count = static_cast<std::int64_t>(board.rows.end() - slower);
    return static_cast<int>(count * 100 / static_cast<std::int64_t>(board.rows.size()));
}
