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
// asked: a key made up inside the program (no scan code), Windows, and
// Wayland, where the compositor hands its map to Qt alone. (Qt's Wayland
// plugin turns keys into text with xkbcommon too and reports no AltGr
// modifier, so there what the map gives is judged as it comes: a digit on
// AltGr is typed, and so is the character of a key that has no use for AltGr.)
std::optional<TLevelKeys> LevelKeysOf(std::uint32_t nativeScanCode, std::uint32_t nativeModifiers);

// Fetches the map ahead of the keys that will ask it (a server round trip and
// a compile of some milliseconds), so that the first key of a test does not
// wait for it. The map is fetched again at the first key after it changed.
void PrepareLevelKeys();
