#pragma once

#include <QString>

#include <cstdint>
#include <functional>

// A row of `count` random digits: the first never "0", no two neighbours
// equal. `below(n)` draws a whole number from 0 to n - 1. Empty for count <= 0.
QString RandomDigits(int count, const std::function<int(int)>& below);

// Whole seconds between two readings of the wrapping millisecond counter.
std::int32_t ElapsedSeconds(std::uint32_t now, std::uint32_t start);

// Digits per minute, truncated; 0 while less than a second has passed.
std::int32_t DigitsPerMinute(std::int32_t typed, std::int32_t seconds);
