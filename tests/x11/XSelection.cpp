/*
 * Sends requests over short-lived X connections, each closed before its function returns; without
 * a display both functions do nothing.
 */
#include "RunningProgram.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

void ClearPrimarySelection()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // Owner None leaves the selection unowned until a program takes it again.
    XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}

void RequestClose(const QString& window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    // The id is parsed as decimal, the form xdotool prints; text that is no number gives 0.
    event.xclient.window = static_cast<Window>(window.toULong());
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
}
