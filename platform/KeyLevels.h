#pragma once

#include <cstdint>
#include <optional>

// For one key press, what the keyboard's own map says of the keys that reach
// a key's third and fifth levels (AltGr and the level-five key).
enum class TLevelKeys {
    NotHeld, // neither was held
    Used,    // held, and the key has a level of its own there: the layout's character
    Unused,  // held, but the key has no such level: it reports its character without them
};

// Asks the map the window system itself uses, through a key event's native
// scan code and native modifier state. Nothing where that map cannot be
// asked: a key made up inside the program (no scan code), or a window system
// without a map of its own to ask (Windows).
std::optional<TLevelKeys> LevelKeysOf(std::uint32_t nativeScanCode, std::uint32_t nativeModifiers);
