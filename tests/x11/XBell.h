#pragma once

#include <memory>

// Counts the bells the X server rings, whoever asks for them, through the XKB
// extension's bell notifications. Xlib stays in XBell.cpp: its macros break
// the Qt headers.
class TBellCounter
{
public:
    TBellCounter();
    ~TBellCounter();
    TBellCounter(const TBellCounter&) = delete;
    TBellCounter& operator=(const TBellCounter&) = delete;

    // False when the X server or its XKB extension could not be reached.
    bool watching() const;
    // The bells rung since the counter was made.
    int count();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
