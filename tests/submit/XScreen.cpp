/*
 * Asks the X server for window places and screen pixels, and measures how steadily and how often
 * the picture changed. The two rectangle queries open a connection for one call and close it on
 * return, while the sampler's thread keeps its own for as long as it runs. That thread alone fills
 * the samples, and samples() joins it before handing them out, so no lock is needed. ChangesWithin
 * and LongestGapWithin then compare neighbouring samples and rely on their being in time order.
 */
#include "XScreen.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace
{

struct TCloseDisplay {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using TDisplay = std::unique_ptr<Display, TCloseDisplay>;

struct TDestroyImage {
    void operator()(XImage* image) const { XDestroyImage(image); }
};

std::vector<std::uint32_t> Pixels(Display* display, const TXRect& area)
{
    std::vector<std::uint32_t> pixels;
    const std::unique_ptr<XImage, TDestroyImage> image(XGetImage(
        display, DefaultRootWindow(display), area.x, area.y, static_cast<unsigned>(area.width),
        static_cast<unsigned>(area.height), AllPlanes, ZPixmap));
    // A failed reading yields no pixels, but the sampler still stores it with its time.
    if (!image)
        return pixels;
    for (int y = 0; y < area.height; ++y)
        for (int x = 0; x < area.width; ++x)
            pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image.get(), x, y) & 0xFFFFFF));
    return pixels;
}

} // namespace

std::optional<TXRect> XWindowRect(unsigned long window)
{
    const TDisplay display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display.get(), window, &attributes))
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    // Attributes give a place relative to the parent, which may be a window manager's frame, so
    // the window's own corner (0, 0) is translated to the root instead.
    if (!XTranslateCoordinates(display.get(), window, DefaultRootWindow(display.get()), 0, 0, &x,
                               &y, &child))
        return std::nullopt;
    return TXRect{x, y, attributes.width, attributes.height};
}

std::optional<TXRect> XScreenRect()
{
    const TDisplay display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    const int screen = DefaultScreen(display.get());
    return TXRect{0, 0, DisplayWidth(display.get(), screen), DisplayHeight(display.get(), screen)};
}

// FSamples is declared before FThread, so it exists by the time the thread starts to fill it.
TScreenSampler::TScreenSampler(TXRect area, std::chrono::milliseconds every,
                               std::chrono::milliseconds duration)
    : FThread([this, area, every, duration] {
          const TDisplay display(XOpenDisplay(nullptr));
          if (!display)
              return;
          const auto end = Clock::now() + duration;
          auto next = Clock::now();
          while (Clock::now() < end) {
              const auto at = Clock::now();
              FSamples.push_back({at, Pixels(display.get(), area)});
              // Steps from the planned time, not from now, so the reading's own cost adds no
              // drift: with 10 ms steps, a 4 ms reading leaves 6 ms of sleep.
              next += every;
              std::this_thread::sleep_until(next);
          }
      })
{
}

TScreenSampler::~TScreenSampler()
{
    if (FThread.joinable())
        FThread.join();
}

const std::vector<TScreenSampler::TSample>& TScreenSampler::samples()
{
    if (FThread.joinable())
        FThread.join();
    return FSamples;
}

int ChangesWithin(const std::vector<TScreenSampler::TSample>& samples,
                  TScreenSampler::Clock::time_point from, TScreenSampler::Clock::time_point to)
{
    int changes = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1].at >= from && samples[i].at < to &&
            samples[i].pixels != samples[i - 1].pixels)
            ++changes;
    return changes;
}

std::chrono::milliseconds LongestGapWithin(const std::vector<TScreenSampler::TSample>& samples,
                                           TScreenSampler::Clock::time_point from,
                                           TScreenSampler::Clock::time_point to)
{
    TScreenSampler::Clock::duration longest{};
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i - 1].at >= from && samples[i].at < to)
            longest = std::max(longest, samples[i].at - samples[i - 1].at);
    // Cuts to whole milliseconds: 15.9 ms gives 15. Fewer than two samples in the span give 0.
    return std::chrono::duration_cast<std::chrono::milliseconds>(longest);
}
