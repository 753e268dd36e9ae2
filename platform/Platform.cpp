#include "platform/Platform.h"

#include "platform/MessageBox.h"
#include "platform/NumLock.h"
#include "platform/TickCount.h"

#include <QApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

TPlatform SystemPlatform()
{
    TPlatform platform;
    platform.tickCount = TickCount;
    platform.sleep = [](int ms) { QThread::msleep(static_cast<unsigned long>(ms)); };
    // Where the state cannot be read, nobody is warned falsely.
    platform.isNumLockOn = [] { return NumLockState().value_or(true); };
    platform.beep = [] { QApplication::beep(); };
    platform.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    platform.askYesNo = AskYesNo;
    platform.warn = Warn;
    return platform;
}
