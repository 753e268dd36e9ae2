#include "app/TQuelvarinApp.h"

#include <QByteArray>

#include <cstdio>
#include <cstdlib>

namespace
{

QtMessageHandler GQtMessages = nullptr;

// The window system the program was to show its window on, for the one line
// that says it cannot.
QByteArray WindowSystem()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (platform.startsWith("wayland") && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return "the Wayland display \"" + qgetenv("WAYLAND_DISPLAY") + "\"";
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return "the window system platform \"" + platform + "\"";
    if (!qEnvironmentVariableIsEmpty("DISPLAY"))
        return "the display \"" + qgetenv("DISPLAY") + "\"";
#else
    // (A Windows program run by Wine still sees DISPLAY: it says nothing here.)
    if (!platform.isEmpty())
        return "the window system platform \"" + platform + "\"";
#endif
    return "the window system";
}

// While the application object is being made: Qt's own reports on the window
// system platform are held back, and a platform that cannot start (Qt would
// abort with a core dump) ends the program with one line and code 1.
void StartUpMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "quelvarin: cannot open %s\n", WindowSystem().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (context.category && QByteArray(context.category).startsWith("qt.qpa"))
        return;
    GQtMessages(type, context, message);
}

} // namespace

int main(int argc, char** argv)
{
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
#endif
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // A platform theme that loads GTK (Qt's gtk3 theme, on GNOME and Xfce)
    // would also load GTK's bridge to the screen readers, which shows them a
    // second, empty application beside Qt's own. GTK reads this as it starts,
    // within the application object; the programs started from here (the
    // browser the links open) keep their bridge.
    const bool chooseAtBridge = !qEnvironmentVariableIsSet("NO_AT_BRIDGE");
    if (chooseAtBridge)
        qputenv("NO_AT_BRIDGE", "1");
#endif
    GQtMessages = qInstallMessageHandler(StartUpMessages);
    TQuelvarinApp app(argumentCount, arguments);
    qInstallMessageHandler(GQtMessages);
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    if (chooseShm)
        qunsetenv("QT_XCB_NO_MITSHM");
    if (chooseAtBridge)
        qunsetenv("NO_AT_BRIDGE");
#endif
    return app.run();
}
