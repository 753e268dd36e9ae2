#pragma once

#include <chrono>

// Which frame of an endless animation is due, reckoned from the moment it
// started: frame n shows from `n` periods after the start until `n + 1`
// periods after it. A frame shown late does not push the later ones back, so
// the animation keeps its pace however the GUI thread is kept waiting.
class TFramePace
{
public:
    using Clock = std::chrono::steady_clock;

    TFramePace(int frames, std::chrono::milliseconds period);

    void Start(Clock::time_point now);
    // The frame due at `now`, 0 to frames - 1.
    int FrameAt(Clock::time_point now) const;
    // Whole milliseconds from `now` until the next frame is due, rounded up so
    // that a wake-up after them finds it due; at least 1.
    int MsToNextFrame(Clock::time_point now) const;

private:
    int FFrames;
    Clock::duration FPeriod;
    Clock::time_point FStart;
};
