#include "RunningProgram.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

void ClearPrimarySelection()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    XSetSelectionOwner(display, XA_PRIMARY, None, CurrentTime);
    XSync(display, False);
    XCloseDisplay(display);
}
