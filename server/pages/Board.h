#pragma once

#include "server/pages/BoardRows.h"
#include "server/pages/Period.h"
#include "server/store/ScoreStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// A board: the best score of each nick within a period, fastest first; of
// equal speeds the earlier score ranks higher. The rank of a row is its place.
struct Board {
    Period period;
    BoardRows rows;
    // When its newest row was posted (0 for an empty board): what changes
    // when the board does, the same on every instance.
    std::int64_t lastModified = 0;
};

constexpr std::size_t RowsPerPage = 100;

// The board of `period` from every score that may lie in it (others are left out).
Board BuildBoard(const Period& period, std::span<const StoredScore> scores);

// The all-time board from each nick's best, already in rank order.
Board BoardOfBests(std::vector<RankedScore> bests);

// Pages of RowsPerPage rows; an empty board has one, empty page.
std::size_t PageCount(const Board& board);
// The rows of page `page` (from 1); empty past the last page.
std::vector<RankedScore> PageRows(const Board& board, std::size_t page);

// The rank (from 1) of `nick` (Windows-1250 bytes) on the board, if it is on it.
std::optional<std::size_t> RankOf(const Board& board, std::string_view nick);

// The share of the board's nicks, in whole percent rounded down, whose best
// is slower than `speed`: "faster than N % of players".
int PercentFasterThan(const Board& board, std::int32_t speed);
