#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <thread>
#include <vector>

// What the X server itself shows, read over a connection of our own, apart
// from Qt's. Xlib stays in XScreen.cpp: its macros break Qt headers.

struct TXRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A window's place on the screen as the X server has it.
std::optional<TXRect> XWindowRect(unsigned long window);

// The size of the default screen.
std::optional<TXRect> XScreenRect();

// Reads one area of the screen every `every` on a thread of its own, from
// its start for `duration`, and keeps each reading: the pixels as 0xRRGGBB,
// row by row. It never waits on the GUI thread.
class TScreenSampler
{
public:
    using Clock = std::chrono::steady_clock;
    struct TSample {
        Clock::time_point at;
        std::vector<std::uint32_t> pixels;
    };

    TScreenSampler(TXRect area, std::chrono::milliseconds every,
                   std::chrono::milliseconds duration);
    TScreenSampler(const TScreenSampler&) = delete;
    TScreenSampler& operator=(const TScreenSampler&) = delete;
    ~TScreenSampler();

    // Waits for the end of the sampling; then the samples, oldest first
    // (empty when the display could not be opened).
    const std::vector<TSample>& samples();

private:
    std::vector<TSample> FSamples;
    std::thread FThread;
};

// How often the picture changed between two samples that both lie in [from, to).
int ChangesWithin(const std::vector<TScreenSampler::TSample>& samples,
                  TScreenSampler::Clock::time_point from, TScreenSampler::Clock::time_point to);

// The longest time between two samples in [from, to).
std::chrono::milliseconds LongestGapWithin(const std::vector<TScreenSampler::TSample>& samples,
                                           TScreenSampler::Clock::time_point from,
                                           TScreenSampler::Clock::time_point to);
