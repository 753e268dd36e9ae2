#include "app/FontConfigWarmUp.h"

#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <fontconfig/fontconfig.h>
#endif

#include <system_error>

TFontConfigWarmUp::TFontConfigWarmUp()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    try {
        // FcInit may run on two threads at once (Qt's platform theme may
        // call it meanwhile): fontconfig keeps one configuration.
        FThread = std::thread([] { FcInit(); });
    } catch (const std::system_error&) {
        // No thread to spare: Qt reads the configuration itself when it needs it.
    }
#endif
}

TFontConfigWarmUp::~TFontConfigWarmUp()
{
    join();
}

void TFontConfigWarmUp::join()
{
    if (FThread.joinable())
        FThread.join();
}
