#include "XMapWatch.h"

#include <QSet>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

// A window may be gone before its map is read: such errors are expected here.
int IgnoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

struct TMapWatch::TState {
    Display* display = nullptr;
    QSet<Window> own; // windows whose own structure reports their maps
    QStringList names;

    void watch(Window window)
    {
        XSelectInput(display, window, StructureNotifyMask);
        own.insert(window);
    }

    void record(Window window)
    {
        XTextProperty text{};
        QString name;
        if (XGetWMName(display, window, &text) && text.value) {
            name = QString::fromLocal8Bit(reinterpret_cast<const char*>(text.value),
                                          qsizetype(text.nitems));
            XFree(text.value);
        }
        names << (name.isEmpty() ? QStringLiteral("window 0x%1 (no name)").arg(window, 0, 16)
                                 : name);
    }
};

TMapWatch::TMapWatch() : FState(std::make_unique<TState>())
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    FState->display = display;
    const auto previous = XSetErrorHandler(IgnoreError);
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    // The windows there already, and those inside a window manager's frames.
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; ++i) {
            Window* inner = nullptr;
            unsigned int innerCount = 0;
            if (XQueryTree(display, children[i], &rootReturn, &parent, &inner, &innerCount)) {
                for (unsigned int j = 0; j < innerCount; ++j)
                    FState->watch(inner[j]);
                XFree(inner);
            }
        }
        XFree(children);
    }
    XSync(display, False);
    XSetErrorHandler(previous);
}

TMapWatch::~TMapWatch()
{
    if (FState->display)
        XCloseDisplay(FState->display);
}

bool TMapWatch::watching() const
{
    return FState->display != nullptr;
}

QStringList TMapWatch::mapped()
{
    Display* display = FState->display;
    if (!display)
        return {};
    const Window root = DefaultRootWindow(display);
    const auto previous = XSetErrorHandler(IgnoreError);
    XSync(display, False);
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify && event.xcreatewindow.parent == root) {
            // A window manager may frame it before it is mapped, and the
            // root then sees only the frame's map: the window's own
            // structure tells. One mapped before this came is mapped now.
            const Window window = event.xcreatewindow.window;
            FState->watch(window);
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, window, &attributes) &&
                attributes.map_state != IsUnmapped)
                FState->record(window);
        } else if (event.type == MapNotify) {
            // A watched window that nobody frames: the root reports its map too.
            const bool own = event.xmap.event == event.xmap.window;
            if (own || !FState->own.contains(event.xmap.window))
                FState->record(event.xmap.window);
        }
    }
    XSetErrorHandler(previous);
    return FState->names;
}
