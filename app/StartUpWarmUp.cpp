#include "app/StartUpWarmUp.h"

#include "app/WindowIcon.h"

#include <QThread>
#include <QtGlobal>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
#include <fontconfig/fontconfig.h>
#endif

#include <system_error>
#include <utility>

TStartUpWarmUp::TStartUpWarmUp()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Qt takes the first thread that makes a QObject (the thread's icon
    // reader does) for the application's main thread: this one, before
    // the other starts, as if QApplication's constructor asked first.
    QThread::currentThread();
    try {
        // FcInit may run on two threads at once (Qt's platform theme may
        // call it meanwhile): fontconfig keeps one configuration. The icon's
        // pictures are read by Qt's own PNG reader from the program's
        // resources, which are there before main().
        FThread = std::thread([this] {
            FcInit();
            FIconImages = ReadWindowIconImages();
        });
    } catch (const std::system_error&) {
        // No thread to spare: Qt reads the configuration itself when it needs it.
    }
#endif
}

TStartUpWarmUp::~TStartUpWarmUp()
{
    Join();
}

void TStartUpWarmUp::Join()
{
    if (FThread.joinable())
        FThread.join();
}

QList<QImage> TStartUpWarmUp::TakeIconImages()
{
    const bool ranAhead = FThread.joinable();
    Join();
    if (!ranAhead)
        return ReadWindowIconImages();
    return std::exchange(FIconImages, {});
}
