// Xlib's macros (KeyPress, None, Bool ...) clash with Qt's names, so this file
// keeps them to itself and includes no other header of the program but its own.
#include "platform/BlockedClose.h"

#include <QApplication>
#include <QWidget>

#include <X11/Xlib.h>
#include <xcb/xproto.h>

TBlockedCloseWatch::TBlockedCloseWatch(const QWidget* window, std::function<void()> onRequest)
    : FWindow(window), FOnRequest(std::move(onRequest))
{
}

bool TBlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7F) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || !FWindow->testAttribute(Qt::WA_WState_Created) ||
        client->window != FWindow->winId())
        return false;
    if (!FProtocols) {
        auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
        Display* display = x11 ? x11->display() : nullptr;
        if (!display)
            return false;
        FProtocols = XInternAtom(display, "WM_PROTOCOLS", False);
        FDeleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    }
    const QWidget* modal = QApplication::activeModalWidget();
    if (client->type == FProtocols && client->data.data32[0] == FDeleteWindow && modal &&
        modal != FWindow)
        FOnRequest();
    return false; // Qt goes on as ever: it drops the request
}
