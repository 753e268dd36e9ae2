#include "platform/Platform.h"

#include "platform/KeyModifierWatch.h"
#include "platform/MessageBox.h"
#include "platform/NumLock.h"
#include "platform/SystemShell.h"
#include "platform/TickCount.h"

#include <QThread>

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
    platform.beep = SystemBeep;
    platform.openUrl = ShellOpen;
    platform.askYesNo = AskYesNo;
    platform.warn = Warn;
    return platform;
}
