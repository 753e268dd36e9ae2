#include "app/FontConfigWarmUp.h"
#include "app/StartUpReport.h"
#include "app/TQuelvarinApp.h"

#include <QByteArray>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

int main(int argc, char** argv)
{
#if defined(__GLIBC__)
    // One heap for every thread. glibc gives each thread that allocates an
    // arena of its own, and the start-up's threads (the fontconfig warm-up
    // below, Qt's X event reader, its D-Bus connection, the painter's helpers)
    // each leave one holding a few dozen kilobytes they no longer use; the
    // program makes too few allocations off the GUI thread for the shared
    // lock to matter.
    mallopt(M_ARENA_MAX, 1);
#endif
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // Without a display Qt aborts with a core dump; say so in one line instead.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        std::fprintf(stderr, "quelvarin: no display to show the window on "
                             "(neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
        return 1;
    }
#endif
    // The program takes no command line; Qt's own options (-reverse,
    // -qwindowtitle, -style ...) are not read either. The environment still
    // chooses the platform.
    char programName[] = "quelvarin";
    char* arguments[] = {argc > 0 && argv[0] ? argv[0] : programName, nullptr};
    int argumentCount = 1;
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The window is small, so its changed boxes reach the X server as cheaply
    // through the socket as through shared memory; but before shared memory is
    // painted again Qt waits for the server, a round trip that wakes two of
    // the program's threads at every refresh of the figures. Read when the
    // connection opens; the programs started from here choose for themselves.
    const bool chooseShm = !qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM");
    if (chooseShm)
        qputenv("QT_XCB_NO_MITSHM", "1");
    // A platform theme that loads GTK (Qt's gtk3 theme, on GNOME and Xfce)
    // would also load GTK's bridge to the screen readers, which shows them a
    // second, empty application beside Qt's own. GTK reads this as it starts,
    // within the application object; the programs started from here (the
    // browser the links open) keep their bridge.
    const bool chooseAtBridge = !qEnvironmentVariableIsSet("NO_AT_BRIDGE");
    if (chooseAtBridge)
        qputenv("NO_AT_BRIDGE", "1");
#endif
    TFontConfigWarmUp fonts;
    TStartUpReport startUp;
    TQuelvarinApp app(argumentCount, arguments);
    startUp.finish();
    fonts.join();
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (chooseShm)
        qunsetenv("QT_XCB_NO_MITSHM");
    if (chooseAtBridge)
        qunsetenv("NO_AT_BRIDGE");
#endif
    return app.run();
}
