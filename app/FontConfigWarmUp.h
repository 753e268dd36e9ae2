#pragma once

#include <thread>

// Reads fontconfig's configuration and font list on a thread of its own
// while the application object opens the window system: the two take about
// as long, and the windows' first text would otherwise wait for the first.
// Qt then finds fontconfig ready. join() waits for it; so does the
// destructor. Where fontconfig is not Qt's font source (Windows), it does
// nothing.
class TFontConfigWarmUp
{
public:
    TFontConfigWarmUp();
    ~TFontConfigWarmUp();
    TFontConfigWarmUp(const TFontConfigWarmUp&) = delete;
    TFontConfigWarmUp& operator=(const TFontConfigWarmUp&) = delete;

    void join();

private:
    std::thread FThread;
};
