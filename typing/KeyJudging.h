#pragma once

#include "platform/KeyLevels.h"

#include <optional>

class QKeyEvent;

// What a key press in the entry box means.
enum class TKeyRole {
    Judge,      // produces a character: judged against the next digit
    EditBox,    // navigation, Delete, Tab, function keys: the box (or focus) handles it
    PressStart, // Enter while no test runs: START, the default button
};

// Return or the keypad's Enter.
bool IsEnterKey(const QKeyEvent& key);

// `levelKeys` is what the keyboard's map says of AltGr and the level-five key
// for this press (LevelKeysOf); nothing where the map cannot be asked.
TKeyRole KeyRole(const QKeyEvent& key, bool startIsDefault,
                 std::optional<TLevelKeys> levelKeys = std::nullopt);
