/*
 * Works out from an xkb keymap which text each key press gives, with the shift keys that must be
 * held, and whether it counts as a digit, a mistake or nothing. PressesOf() tries the combinations
 * of Shift and the level 3 and level 5 keys, building an xkb state for each and passing the symbol
 * through the compose table. Each TPress can then describe itself or become xdotool arguments. The
 * functions at the end compile the keymap and find the locked modifiers that PressesOf() takes.
 */
#include "LayoutPresses.h"

#include <xkbcommon/xkbcommon-compose.h>
#include <xkbcommon/xkbcommon.h>

#include <map>
#include <optional>
#include <set>
#include <tuple>

namespace
{

struct TStateRelease {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using TState = std::unique_ptr<xkb_state, TStateRelease>;

// The first key whose first level on the first layout is one of `symbols`.
std::uint32_t KeyWith(xkb_keymap* keymap, std::initializer_list<xkb_keysym_t> symbols)
{
    const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
        const xkb_keysym_t* found = nullptr;
        // Keys with no symbol or with several on this level are passed over, so found[0] is valid
        // below.
        if (xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &found) != 1)
            continue;
        // The lowest keycode wins, not the first symbol listed: given both Shifts, the one with
        // the smaller keycode is returned.
        for (const xkb_keysym_t symbol : symbols)
            if (found[0] == symbol)
                return key;
    }
    // 0 means that there is no such key, and callers test for it.
    return 0;
}

bool IsShiftOfALevel(xkb_keysym_t symbol)
{
    return symbol == XKB_KEY_Shift_L || symbol == XKB_KEY_Shift_R ||
           symbol == XKB_KEY_ISO_Level3_Shift || symbol == XKB_KEY_ISO_Level5_Shift;
}

// A state with `locked` locked on and the keys `held` pressed in turn;
// nothing when one of them, with those before it held, is no such shift key
// (Shift with AltGr is a Compose key in some layouts).
TState StateWith(xkb_keymap* keymap, std::uint32_t locked, const std::vector<std::uint32_t>& held)
{
    TState state(xkb_state_new(keymap));
    // Only the locked modifiers are set; all the layout arguments stay 0, the first layout.
    xkb_state_update_mask(state.get(), 0, 0, locked, 0, 0, 0);
    for (const std::uint32_t key : held) {
        if (!IsShiftOfALevel(xkb_state_key_get_one_sym(state.get(), key)))
            return nullptr;
        // Pressed and never released, so the modifier stays down for the next key's check and for
        // the caller.
        xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
    }
    return state;
}

QString TextOf(xkb_state* state, xkb_keycode_t key)
{
    // A key without text leaves the buffer empty, which gives an empty string.
    char text[64] = {};
    xkb_state_key_get_utf8(state, key, text, sizeof text);
    return QString::fromUtf8(text);
}

struct TComposeRelease {
    void operator()(xkb_compose_state* state) const { xkb_compose_state_unref(state); }
};

// What the compose table makes of `symbol` typed on its own: the text it
// commits, the symbol's own text when it has no sequence, nothing when the
// symbol only begins one.
std::optional<QString> Composed(xkb_compose_table* table, xkb_keysym_t symbol, const QString& own)
{
    if (!table)
        return own;
    // A new state for each symbol, so that a sequence begun by one key cannot run into the next.
    const std::unique_ptr<xkb_compose_state, TComposeRelease> state(
        xkb_compose_state_new(table, XKB_COMPOSE_STATE_NO_FLAGS));
    xkb_compose_state_feed(state.get(), symbol);
    switch (xkb_compose_state_get_status(state.get())) {
    case XKB_COMPOSE_NOTHING:
        return own;
    case XKB_COMPOSE_COMPOSED: {
        char text[64] = {};
        xkb_compose_state_get_utf8(state.get(), text, sizeof text);
        return QString::fromUtf8(text);
    }
    // A dead key, for example, is still composing here: it commits nothing until another key
    // follows.
    default:
        return std::nullopt;
    }
}

// Catches keys such as Return, Escape and Backspace, whose text is a control character and not
// something typed into a box.
bool HasControlCharacter(const QString& text)
{
    for (const QChar character : text)
        if (character.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

QString TPress::describe() const
{
    QStringList holding;
    for (const std::uint32_t key : held)
        holding << QString::number(key);
    // For key 10 with 50 held and the text "!" this gives: keycode 10 with 50 held: '!'.
    return QString("keycode %1%2: '%3'")
        .arg(key)
        .arg(holding.isEmpty() ? QString() : " with " + holding.join('+') + " held")
        .arg(text);
}

// With 108 and 50 held and key 10 this gives keydown 108, keydown 50, key 10, keyup 50, keyup 108,
// each with a delay of 0. The keys go up in reverse, so that each is released in the state in
// which it was pressed.
QStringList TPress::xdotool() const
{
    const QStringList step{"--delay", "0"};
    QStringList arguments;
    for (const std::uint32_t down : held)
        arguments << "keydown" << step << QString::number(down);
    arguments << "key" << step << QString::number(key);
    for (auto up = held.rbegin(); up != held.rend(); ++up)
        arguments << "keyup" << step << QString::number(*up);
    return arguments;
}

std::vector<TPress> PressesOf(xkb_keymap* keymap, std::uint32_t locked, xkb_compose_table* compose)
{
    const std::uint32_t shift = KeyWith(keymap, {XKB_KEY_Shift_L, XKB_KEY_Shift_R});
    const std::uint32_t level3 = KeyWith(keymap, {XKB_KEY_ISO_Level3_Shift});
    const std::uint32_t level5 = KeyWith(keymap, {XKB_KEY_ISO_Level5_Shift});
    // A key that was not found puts 0 in here, which matches no key of an evdev keymap, as those
    // start above it.
    const std::set<std::uint32_t> modifierKeys{shift, level3, level5};

    std::vector<TPress> presses;
    // (key, level, whether the level keys went unused): each once, with the
    // fewest keys held.
    std::set<std::tuple<std::uint32_t, xkb_level_index_t, bool>> seen;
    // Bit 1 is Shift, bit 2 the level 3 key and bit 4 the level 5 key: 3 holds level 3 and then
    // Shift. A combination that needs a key the layout lacks is skipped.
    for (int combination = 0; combination < 8; ++combination) {
        // The level keys first, then Shift.
        std::vector<std::uint32_t> held;
        if (combination & 2) {
            if (!level3)
                continue;
            held.push_back(level3);
        }
        if (combination & 4) {
            if (!level5)
                continue;
            held.push_back(level5);
        }
        const bool levelKeys = !held.empty();
        std::vector<std::uint32_t> plain; // Shift, if held
        if (combination & 1) {
            if (!shift)
                continue;
            plain.push_back(shift);
            held.push_back(shift);
        }
        const TState state = StateWith(keymap, locked, held);
        // The same combination without the level keys, to tell below whether they changed
        // anything.
        const TState without = StateWith(keymap, locked, plain);
        if (!state || !without)
            continue;
        // X11 keycodes are one byte, so keys above 255 cannot be pressed through it.
        const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap), 255);
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
            if (modifierKeys.count(key))
                continue;
            const xkb_layout_index_t layout = xkb_state_key_get_layout(state.get(), key);
            if (layout == XKB_LAYOUT_INVALID)
                continue;
            const xkb_level_index_t level = xkb_state_key_get_level(state.get(), key, layout);
            const QString own = TextOf(state.get(), key);
            if (own.isEmpty() || HasControlCharacter(own))
                continue;
            const auto committed =
                Composed(compose, xkb_state_key_get_one_sym(state.get(), key), own);
            if (!committed || committed->isEmpty() || HasControlCharacter(*committed))
                continue;
            const QString text = *committed;
            // On a key with only two levels, AltGr leaves the level at 0, the same as without it,
            // so AltGr went unused.
            const bool unused =
                levelKeys &&
                level == xkb_state_key_get_level(without.get(), key,
                                                 xkb_state_key_get_layout(without.get(), key));
            // The flag is part of the entry, so a plain key and the same key with an unused AltGr
            // are both kept, while further combinations with the same outcome are dropped.
            if (!seen.insert({key, level, unused}).second)
                continue;
            // Mistakes are counted in code points for text from the compose table: two committed
            // letters count 2, and a character that needs a surrogate pair counts 1.
            TPress press;
            press.key = key;
            press.held = held;
            press.text = text;
            // Only ASCII digits count; an Arabic-Indic digit is a mistake. Being unused goes
            // first: AltGr with a two-level 1 key still has the text "1", yet its kind is Nothing.
            const bool digit = text.size() == 1 && text[0] >= u'0' && text[0] <= u'9';
            // What the compose table commits is committed text, whichever
            // level gave the symbol.
            press.kind = unused && text == own ? TPress::TKind::Nothing
                         : digit               ? TPress::TKind::Digit
                                               : TPress::TKind::Mistake;
            // A key's text is judged as one character; what the compose
            // table commits, one character at a time.
            press.mistakes = press.kind != TPress::TKind::Mistake ? 0
                             : text == own                        ? 1
                                                                  : int(text.toUcs4().size());
            presses.push_back(press);
        }
    }
    return presses;
}

// Sorted, so that two layouts whose digits come from the same presses give equal lists whatever
// order the presses were found in. Keycode, held keys and text all take part.
QStringList DigitSignature(const std::vector<TPress>& presses)
{
    QStringList signature;
    for (const TPress& press : presses)
        if (press.kind == TPress::TKind::Digit)
            signature << press.describe();
    signature.sort();
    return signature;
}

std::uint32_t KeyWithSymbol(xkb_keymap* keymap, std::uint32_t symbol)
{
    return KeyWith(keymap, {symbol});
}

std::uint32_t NumLockModifiers(xkb_keymap* keymap)
{
    const std::uint32_t key = KeyWith(keymap, {XKB_KEY_Num_Lock});
    if (!key)
        return 0;
    const TState state(xkb_state_new(keymap));
    // Pressing and releasing the key on a fresh state shows which modifiers this keymap locks for
    // it, without assuming a fixed bit.
    xkb_state_update_key(state.get(), key, XKB_KEY_DOWN);
    xkb_state_update_key(state.get(), key, XKB_KEY_UP);
    return xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
}

// One deleter serves both kinds of pointer; the overload is chosen by the pointer's type.
void TXkbRelease::operator()(xkb_context* context) const
{
    xkb_context_unref(context);
}

void TXkbRelease::operator()(xkb_keymap* keymap) const
{
    xkb_keymap_unref(keymap);
}

TXkbKeymap CompileLayout(xkb_context* context, const QString& layout, const QString& variant)
{
    // The names below hold only pointers, so these arrays must live until the keymap is compiled.
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    const xkb_rule_names names{"evdev", "pc105", layoutName.constData(),
                               variantName.isEmpty() ? nullptr : variantName.constData(), nullptr};
    // xkbcommon returns null for a layout it cannot compile, and that is passed on, so the caller
    // has to check the result.
    return TXkbKeymap(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
}
