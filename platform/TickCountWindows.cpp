#include "platform/TickCount.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

std::uint32_t TickCount()
{
    // The system's own millisecond counter, which wraps every 49.7 days.
    return static_cast<std::uint32_t>(GetTickCount());
}
