#pragma once

#include <QObject>

#include <cstdint>
#include <optional>

// Remembers the native modifier state carried by the last key event the
// window system delivered to the application. Where the keyboard's lock state
// cannot be asked (Wayland), this is the freshest word on it there is.
class TKeyModifierWatch : public QObject
{
    Q_OBJECT

public:
    explicit TKeyModifierWatch(QObject* parent = nullptr);

    // The native modifiers of the last key pressed or released; nothing
    // until the window system delivered a key.
    std::optional<std::uint32_t> lastNativeModifiers() const { return FLastNativeModifiers; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<std::uint32_t> FLastNativeModifiers;
};

// The application's one watch, created and installed on the application
// object at the first call; it lives as long as the application object.
TKeyModifierWatch& ApplicationKeyWatch();
