// The X server's keyboard map through xkbcommon, which is also what Qt's own
// X11 plugin reads the keys with.
#include "platform/KeyLevels.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QObject>
#include <QPointer>

#include <xkbcommon/xkbcommon-x11.h>

#include <memory>

namespace
{

template <auto Release> struct TRelease {
    template <typename T> void operator()(T* object) const { Release(object); }
};
using TContext = std::unique_ptr<xkb_context, TRelease<xkb_context_unref>>;
using TKeymap = std::unique_ptr<xkb_keymap, TRelease<xkb_keymap_unref>>;
using TState = std::unique_ptr<xkb_state, TRelease<xkb_state_unref>>;

// The kinds of XKB event (xcb/xkb.h, which C++ cannot include) after which
// the map is fetched again.
constexpr std::uint8_t XkbNewKeyboardNotify = 0;
constexpr std::uint8_t XkbMapNotify = 1;
// ... and the one that carries the locked modifiers, at this byte.
constexpr std::uint8_t XkbStateNotify = 2;
constexpr int LockedModsByte = 12;

// The real modifiers in a core key event's state, and its layout (group).
constexpr std::uint32_t RealModifiers = 0xff;
constexpr xkb_layout_index_t LayoutOf(std::uint32_t state)
{
    return (state >> 13) & 3;
}

bool ReachesALevel(xkb_keysym_t symbol)
{
    switch (symbol) {
    case XKB_KEY_ISO_Level3_Shift:
    case XKB_KEY_ISO_Level3_Latch:
    case XKB_KEY_ISO_Level3_Lock:
    case XKB_KEY_ISO_Level5_Shift:
    case XKB_KEY_ISO_Level5_Latch:
    case XKB_KEY_ISO_Level5_Lock:
        return true;
    default:
        return false;
    }
}

// The keyboard map as the X server holds it: fetched at the first question
// and again after the server says it changed (setxkbmap, a desktop's layout
// switch), which it tells every client before any key typed on the new map.
class TXKeymap : public QObject, public QAbstractNativeEventFilter
{
public:
    TXKeymap(xcb_connection_t* connection, QObject* parent)
        : QObject(parent), FConnection(connection),
          FContext(xkb_context_new(XKB_CONTEXT_NO_DEFAULT_INCLUDES))
    {
        std::uint16_t major = 0;
        std::uint16_t minor = 0;
        std::uint8_t error = 0;
        FHasXkb =
            FContext && xkb_x11_setup_xkb_extension(FConnection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                    XKB_X11_MIN_MINOR_XKB_VERSION,
                                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, &major,
                                                    &minor, &FXkbEvent, &error) == 1;
    }

    // Fetches the map now if it is not at hand.
    void prepare()
    {
        if (FStale)
            load();
    }

    std::optional<TLevelKeys> levelKeysOf(xkb_keycode_t key, std::uint32_t state)
    {
        if (FStale && !load())
            return std::nullopt;
        const std::uint32_t modifiers = state & RealModifiers;
        // A level locked on (as a lock key or Num Lock does in some layouts)
        // is like Caps Lock: a key that has no use for it types its own.
        const std::uint32_t held = modifiers & FLevelModifiers & ~FLocked;
        if (held == 0)
            return TLevelKeys::NotHeld;
        // The level the key is at, and the one it would be at without the
        // level keys held: the same one when its type has no use for them.
        const auto level = [&](std::uint32_t active) {
            xkb_state_update_mask(FState.get(), active, 0, 0, 0, 0, LayoutOf(state));
            const xkb_layout_index_t layout = xkb_state_key_get_layout(FState.get(), key);
            return layout == XKB_LAYOUT_INVALID
                       ? XKB_LEVEL_INVALID
                       : xkb_state_key_get_level(FState.get(), key, layout);
        };
        const xkb_level_index_t with = level(modifiers);
        if (with == XKB_LEVEL_INVALID)
            return std::nullopt;
        return with == level(modifiers & ~held) ? TLevelKeys::Unused : TLevelKeys::Used;
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (FHasXkb && eventType == "xcb_generic_event_t") {
            const auto* event = static_cast<const xcb_generic_event_t*>(message);
            // An XKB event carries its kind in the byte after the response type.
            const auto kind = reinterpret_cast<const std::uint8_t*>(event)[1];
            if ((event->response_type & 0x7f) != FXkbEvent)
                return false;
            if (kind == XkbNewKeyboardNotify || kind == XkbMapNotify)
                FStale = true;
            else if (kind == XkbStateNotify)
                FLocked = reinterpret_cast<const std::uint8_t*>(event)[LockedModsByte];
        }
        return false;
    }

private:
    bool load()
    {
        if (!FHasXkb)
            return false;
        const std::int32_t device = xkb_x11_get_core_keyboard_device_id(FConnection);
        TKeymap keymap(device < 0
                           ? nullptr
                           : xkb_x11_keymap_new_from_device(FContext.get(), FConnection, device,
                                                            XKB_KEYMAP_COMPILE_NO_FLAGS));
        TState state(keymap ? xkb_state_new(keymap.get()) : nullptr);
        const TState now(keymap ? xkb_x11_state_new_from_device(keymap.get(), FConnection, device)
                                : nullptr);
        if (!state || !now)
            return false;
        FLocked = xkb_state_serialize_mods(now.get(), XKB_STATE_MODS_LOCKED) & RealModifiers;
        FLevelModifiers = LevelModifiers(keymap.get());
        FKeymap = std::move(keymap);
        FState = std::move(state);
        FStale = false;
        return true;
    }

    // The real modifiers that the keys reaching the third and fifth levels
    // set, found by pressing each such key in a state of its own.
    static std::uint32_t LevelModifiers(xkb_keymap* keymap)
    {
        std::uint32_t found = 0;
        const xkb_keycode_t last = xkb_keymap_max_keycode(keymap);
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap); key <= last; ++key) {
            const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(keymap, key);
            for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
                const xkb_keysym_t* symbols = nullptr;
                const int count =
                    xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &symbols);
                if (count != 1 || !ReachesALevel(symbols[0]))
                    continue;
                const TState probe(xkb_state_new(keymap));
                if (!probe)
                    continue;
                xkb_state_update_mask(probe.get(), 0, 0, 0, 0, 0, layout);
                xkb_state_update_key(probe.get(), key, XKB_KEY_DOWN);
                found |= xkb_state_serialize_mods(probe.get(), XKB_STATE_MODS_EFFECTIVE);
            }
        }
        return found & RealModifiers;
    }

    xcb_connection_t* FConnection;
    TContext FContext;
    bool FHasXkb = false;
    std::uint8_t FXkbEvent = 0;
    TKeymap FKeymap;
    TState FState;
    std::uint32_t FLevelModifiers = 0;
    std::uint32_t FLocked = 0; // the modifiers locked on, as the server last said
    bool FStale = true;
};

} // namespace

namespace
{

// The one map of the application's X connection; none off X.
TXKeymap* Keymap()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    static QPointer<TXKeymap> keymap;
    if (!keymap) {
        keymap = new TXKeymap(x11->connection(), qApp); // owned by the application object
        qApp->installNativeEventFilter(keymap);
    }
    return keymap;
}

} // namespace

void PrepareLevelKeys()
{
    if (TXKeymap* keymap = Keymap())
        keymap->prepare();
}

std::optional<TLevelKeys> LevelKeysOf(std::uint32_t nativeScanCode, std::uint32_t nativeModifiers)
{
    TXKeymap* keymap = nativeScanCode == 0 ? nullptr : Keymap();
    if (!keymap)
        return std::nullopt;
    return keymap->levelKeysOf(nativeScanCode, nativeModifiers);
}
