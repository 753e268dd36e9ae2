/*
 * Computes frame and wait from the stored start and the caller's time alone, so Start comes first.
 */
#include "highscores/FramePace.h"

#include <algorithm>

// Both are divisors below, so neither may be 0.
TFramePace::TFramePace(int frames, std::chrono::milliseconds period)
    : FFrames(std::max(frames, 1)), FPeriod(std::max(period, std::chrono::milliseconds(1)))
{
}

void TFramePace::Start(Clock::time_point now)
{
    FStart = now;
}

int TFramePace::FrameAt(Clock::time_point now) const
{
    const auto elapsed = std::max(now - FStart, Clock::duration::zero());
    // With 4 frames of 100 ms, 950 ms gives 9 % 4 = 1.
    return static_cast<int>((elapsed / FPeriod) % FFrames);
}

int TFramePace::MsToNextFrame(Clock::time_point now) const
{
    const auto elapsed = std::max(now - FStart, Clock::duration::zero());
    // Exactly on a boundary, a whole period is left.
    const auto left = FPeriod - elapsed % FPeriod;
    return std::max(1,
                    static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count()));
}
