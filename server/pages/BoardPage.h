#pragma once

#include "server/pages/Board.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A page of a board as HTML: links to the other boards and to the period
// before, the rows of page `page` in table#highscores (rank, nick as a link
// to its page, dpm, keystrokes per hour, date), links to the other pages, a
// form to find a nick, and a histogram of the whole board. `now` tells which
// periods are the current ones.
std::string RenderBoardPage(const Board& board, std::size_t page, std::int64_t now);

// The same page as JSON (see docs/board.schema.json).
std::string RenderBoardJson(const Board& board, std::size_t page, std::int64_t now);

// The page of a board past its last page: 404.
std::string RenderNoSuchBoardPage(const Board& board, std::int64_t now);
