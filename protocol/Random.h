#pragma once

#include <cstdint>

// The one pseudo-random source of the process. It draws the test digits and
// the check-code digits; it is seeded once at start-up and never reseeded.
// Only the GUI thread uses it.
namespace Random
{

void Seed(std::uint32_t seed);

// A whole number from 0 to bound - 1, each equally likely.
int Below(int bound);

} // namespace Random
