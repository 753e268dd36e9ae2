// windows.h keeps its macros to this file.
#include "platform/NumLock.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

std::optional<bool> NumLockState()
{
    // The lowest bit is the toggle: set while Num Lock is on.
    return (GetKeyState(VK_NUMLOCK) & 1) != 0;
}
