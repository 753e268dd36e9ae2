/*
 * Listens for XKB bell events on its own X connection and tallies them when count() is called. The
 * connection is kept only if the set-up succeeds, so a null display means not watching and count()
 * answers -1.
 */
#include "XBell.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

struct TBellCounter::TState {
    Display* display = nullptr;
    int eventBase = 0;
    int bells = 0;
};

TBellCounter::TBellCounter() : FState(std::make_unique<TState>())
{
    int opcode = 0;
    int errorBase = 0;
    int major = XkbMajorVersion;
    int minor = XkbMinorVersion;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    if (!XkbQueryExtension(display, &opcode, &FState->eventBase, &errorBase, &major, &minor) ||
        !XkbSelectEvents(display, XkbUseCoreKbd, XkbBellNotifyMask, XkbBellNotifyMask)) {
        XCloseDisplay(display);
        return;
    }
    XSync(display, False);
    FState->display = display;
}

TBellCounter::~TBellCounter()
{
    if (FState->display)
        XCloseDisplay(FState->display);
}

bool TBellCounter::watching() const
{
    return FState->display != nullptr;
}

int TBellCounter::count()
{
    Display* display = FState->display;
    if (!display)
        return -1;
    // Brings in notifications for bells the server has already rung; False keeps them queued for
    // the loop.
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // XKB events share one event type, so the subtype picks out the bells.
        if (event.type == FState->eventBase &&
            reinterpret_cast<XkbAnyEvent*>(&event)->xkb_type == XkbBellNotify)
            ++FState->bells;
    }
    return FState->bells;
}
