/*
 * Draws from one shared Mersenne Twister, which starts from the library's fixed default seed until
 * Seed runs.
 */
#include "protocol/Random.h"

#include <random>

namespace
{

std::mt19937& Generator()
{
    static std::mt19937 generator;
    return generator;
}

} // namespace

namespace Random
{

void Seed(std::uint32_t seed)
{
    Generator().seed(seed);
}

int Below(int bound)
{
    // Needs a bound of at least 1.
    return std::uniform_int_distribution<int>(0, bound - 1)(Generator());
}

} // namespace Random
