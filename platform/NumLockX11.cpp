// Xlib's macros (KeyPress, None, Bool ...) clash with Qt's names, so this file
// keeps them to itself and includes no other header of the program but its own.
#include "platform/NumLock.h"

#include <QGuiApplication>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

std::optional<bool> NumLockState()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return std::nullopt;
    const Atom indicator = XInternAtom(display, "Num Lock", False);
    if (indicator == 0)
        return std::nullopt;
    int state = 0;
    if (!XkbGetNamedIndicator(display, indicator, nullptr, &state, nullptr, nullptr))
        return std::nullopt;
    return state != 0;
}
