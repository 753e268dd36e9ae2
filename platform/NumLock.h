#pragma once

#include <optional>

// The Num Lock toggle of the X server the application talks to; nothing when
// it cannot be known (another window system, or no indicator).
std::optional<bool> NumLockState();
