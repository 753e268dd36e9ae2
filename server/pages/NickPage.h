#pragma once

#include "server/pages/Board.h"
#include "server/store/ScoreStore.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The boards a nick's page tells its place on: all time, this month, this
// week and today.
struct CurrentBoards {
    const Board& all;
    const Board& month;
    const Board& week;
    const Board& day;
};

// A nick's page: its best and rank on each board, its percentile among all
// nicks of all time, its speed over time as a chart and every score it
// posted as a table. `scores` are all of the nick's, oldest first, at least
// one; `nick` is its Windows-1250 bytes.
std::string RenderNickPage(std::string_view nick, std::span<const StoredScore> scores,
                           const CurrentBoards& boards, std::int64_t now);

// The same as JSON (see docs/nick.schema.json).
std::string RenderNickJson(std::string_view nick, std::span<const StoredScore> scores,
                           const CurrentBoards& boards, std::int64_t now);

// The answer for a nick without scores (404): says so and offers the search.
std::string RenderUnknownNickPage(std::string_view nick);
