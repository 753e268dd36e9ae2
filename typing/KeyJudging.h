#pragma once

class QKeyEvent;

// What a key press in the entry box means.
enum class TKeyRole {
    Judge,      // produces a character: judged against the next digit
    EditBox,    // navigation, Delete, Tab, function keys: the box (or focus) handles it
    PressStart, // Enter while no test runs: START, the default button
};

// Return or the keypad's Enter.
bool IsEnterKey(const QKeyEvent& key);

TKeyRole KeyRole(const QKeyEvent& key, bool startIsDefault);
