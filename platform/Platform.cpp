#include "platform/Platform.h"

#include "platform/KeyModifierWatch.h"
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
    // Watching keys from the start, so the first question after a key has its state.
    ApplicationKeyWatch();
    platform.isNumLockOn = [] {
        return NumLockTakenAsOn(NumLockState(), ApplicationKeyWatch().lastNativeModifiers());
    };
    platform.beep = [] { QApplication::beep(); };
    platform.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    platform.askYesNo = AskYesNo;
    platform.warn = Warn;
    return platform;
}
