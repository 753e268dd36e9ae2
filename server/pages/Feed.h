#pragma once

#include "server/pages/Board.h"

#include <cstdint>
#include <string>

// The Atom feed of new bests: each score of the last 31 days that stands on
// the first page of the all-time board, and the best of today and of the
// day before. Newest first.
std::string RenderFeed(const Board& all, const Board& day, const Board& previousDay,
                       std::int64_t now);
