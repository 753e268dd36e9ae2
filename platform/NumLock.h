#pragma once

#include <cstdint>
#include <optional>

// The Num Lock toggle as the window system keeps it (the X server the
// application talks to, or Windows); nothing when it cannot be known
// (another window system, or no indicator).
std::optional<bool> NumLockState();

// Num Lock's bit (Mod2) in the native modifiers that the xcb and the wayland
// platforms report with every key event.
inline constexpr std::uint32_t NumLockModifierBit = 0x10;

// Whether Num Lock is taken as on: the server's answer where it can be asked;
// else the state the last key event carried; before any key, on, so that
// nobody is warned falsely.
bool NumLockTakenAsOn(std::optional<bool> serverState,
                      std::optional<std::uint32_t> lastKeyNativeModifiers);
