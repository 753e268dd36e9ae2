// Xlib's macros (KeyPress, None, Bool ...) clash with Qt's names, so this file
// keeps them to itself and includes no other header of the program but its own.
#include "platform/FrameExtents.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QTimer>
#include <QWidget>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xproto.h>

namespace
{

constexpr int WatchForMs = 5000; // without a window manager no frame comes

Display* XDisplay()
{
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

// Waits for the change of a window's _NET_FRAME_EXTENTS; a child of the window.
class TFrameWatch : public QObject, public QAbstractNativeEventFilter
{
public:
    TFrameWatch(QWidget* window, Atom extents, std::function<void(const QMargins&)> then)
        : QObject(window), FWindow(window), FExtents(extents), FThen(std::move(then))
    {
        QCoreApplication::instance()->installNativeEventFilter(this);
        QTimer::singleShot(WatchForMs, this, &QObject::deleteLater);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (FDone || eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
        if (change->atom != FExtents || !FWindow->testAttribute(Qt::WA_WState_Created) ||
            change->window != FWindow->winId())
            return false;
        FDone = true;
        // Out of the event filter: moving the window from inside it would
        // re-enter the event processing of the platform.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (const auto margins = FrameExtents(FWindow))
                    FThen(*margins);
                deleteLater();
            },
            Qt::QueuedConnection);
        return false;
    }

private:
    QWidget* FWindow;
    Atom FExtents;
    std::function<void(const QMargins&)> FThen;
    bool FDone = false;
};

} // namespace

void WhenFramed(QWidget* window, std::function<void(const QMargins&)> then)
{
    Display* display = XDisplay();
    if (!display)
        return;
    new TFrameWatch(window, XInternAtom(display, "_NET_FRAME_EXTENTS", False), std::move(then));
}

std::optional<QMargins> FrameExtents(const QWidget* window)
{
    Display* display = XDisplay();
    if (!display || !window->testAttribute(Qt::WA_WState_Created))
        return std::nullopt;
    const Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", True);
    if (extents == None)
        return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, static_cast<Window>(window->winId()), extents, 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
        return std::nullopt;
    std::optional<QMargins> margins;
    if (data && type == XA_CARDINAL && format == 32 && count == 4) {
        const auto* values = reinterpret_cast<const long*>(data); // format 32 comes as long
        margins = QMargins(int(values[0]), int(values[2]), int(values[1]), int(values[3]));
    }
    if (data)
        XFree(data);
    return margins;
}
