#pragma once

#include "server/pages/BoardRows.h"
#include "server/store/ScoreStore.h"

#include <span>
#include <string>
#include <string_view>

// Pictures drawn by the service as inline SVG: no script, colours from the
// page's style sheet (classes, no style attributes, which the page's policy
// forbids), and each with a title and a text description for screen readers.

// How many of the board's nicks have their best in each band of speeds.
std::string SpeedHistogram(const BoardRows& rows, std::string_view title);

// A nick's speed over time, its scores in the order they were posted.
std::string SpeedChart(std::span<const StoredScore> scores, std::string_view title);
