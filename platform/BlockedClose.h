#pragma once

#include <QAbstractNativeEventFilter>

#include <functional>

class QWidget;

// Qt drops a request of the window system to close a window that a modal box
// blocks (close box, Alt+F4, the window manager's menu). This filter sees the
// request before that happens and hands it on: `onRequest` runs when `window`
// is asked to close while a modal window is open. Install it on the
// application; it does nothing where the platform is neither X11 nor Windows.
class TBlockedCloseWatch : public QAbstractNativeEventFilter
{
public:
    TBlockedCloseWatch(const QWidget* window, std::function<void()> onRequest);

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    const QWidget* FWindow;
    std::function<void()> FOnRequest;
    // X11: the atoms WM_PROTOCOLS and WM_DELETE_WINDOW, once known.
    unsigned long FProtocols = 0;
    unsigned long FDeleteWindow = 0;
};
