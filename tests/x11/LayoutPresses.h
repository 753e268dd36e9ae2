#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

struct xkb_compose_table;
struct xkb_context;
struct xkb_keymap;

// One press of a key at one of its levels, with the keys held down around
// it (Shift, AltGr, the level-five key), and what the keyboard map says the
// program must make of it.
struct TPress {
    enum class TKind {
        Digit,   // the layout's character there is a digit: it is typed
        Mistake, // any other character: one mistake, with the beep
        Nothing, // AltGr or the level-five key held on a key with no such level
    };
    std::uint32_t key = 0;           // X keycode
    std::vector<std::uint32_t> held; // keycodes, held in this order
    QString text;                    // the map's character (the fallback for Nothing)
    TKind kind = TKind::Mistake;
    int mistakes = 0; // of a Mistake: one, or one a character the compose table turns it into

    QString describe() const; // "keycode 10 with 108 held: '1'"
    // xdotool's arguments for the press.
    QStringList xdotool() const;
};

// Every key and level of the map that gives text, once each, with `locked`
// (real modifiers, such as Num Lock's) locked on: the keys that need Shift,
// AltGr or the level-five key with them held, and each key that has no use
// for the level keys once with them held too. Keys whose text is a control
// character (Return, Tab, Backspace, Esc, Delete) are left out: they are no
// layout's own. A key that `compose` (the locale's table, as the program's
// input context uses it) turns into characters on its own commits those; one
// that begins a longer sequence is left out.
std::vector<TPress> PressesOf(xkb_keymap* keymap, std::uint32_t locked,
                              xkb_compose_table* compose = nullptr);

// The presses that type digits, as comparable text.
QStringList DigitSignature(const std::vector<TPress>& presses);

// The key whose first level on the first layout is `symbol`; 0 when none.
std::uint32_t KeyWithSymbol(xkb_keymap* keymap, std::uint32_t symbol);

// The real modifiers that pressing and releasing Num Lock locks on in `keymap`.
std::uint32_t NumLockModifiers(xkb_keymap* keymap);

struct TXkbRelease {
    void operator()(xkb_context* context) const;
    void operator()(xkb_keymap* keymap) const;
};
using TXkbContext = std::unique_ptr<xkb_context, TXkbRelease>;
using TXkbKeymap = std::unique_ptr<xkb_keymap, TXkbRelease>;

// The map that xkeyboard-config's evdev rules give for a layout and variant,
// compiled here without an X server; nothing when it does not compile.
TXkbKeymap CompileLayout(xkb_context* context, const QString& layout, const QString& variant);
