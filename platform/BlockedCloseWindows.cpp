// windows.h keeps its macros to this file.
#include "platform/BlockedClose.h"

#include <QApplication>
#include <QWidget>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

TBlockedCloseWatch::TBlockedCloseWatch(const QWidget* window, std::function<void()> onRequest)
    : FWindow(window), FOnRequest(std::move(onRequest))
{
}

bool TBlockedCloseWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    // Every message that reaches a window procedure comes here as
    // "windows_generic_MSG": the close box, Alt+F4 and the system menu all
    // end in WM_CLOSE.
    if (eventType != "windows_generic_MSG")
        return false;
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message != WM_CLOSE || !FWindow->testAttribute(Qt::WA_WState_Created) ||
        msg->hwnd != reinterpret_cast<HWND>(FWindow->winId()))
        return false;
    const QWidget* modal = QApplication::activeModalWidget();
    if (modal && modal != FWindow)
        FOnRequest();
    return false; // Qt goes on as ever: it drops the request
}
