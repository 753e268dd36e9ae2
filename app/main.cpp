#include "app/TQuelvarinApp.h"

#include <cstdio>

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
    TQuelvarinApp app(argumentCount, arguments);
    return app.run();
}
