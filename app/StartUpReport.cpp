#include "app/StartUpReport.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <utility>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

namespace
{

struct THeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

QtMessageHandler GQtMessages = nullptr;
QList<THeldMessage> GHeld;
#if defined(Q_OS_UNIX)
std::FILE* GHeldStderr = nullptr; // what was written to fd 2 meanwhile
int GStderr = -1;                 // the real stderr, set aside
#endif

// The window system the program was to show its window on.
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

#if defined(Q_OS_UNIX)
// Puts the real stderr back and returns what was written meanwhile.
QByteArray RestoreStderr()
{
    QByteArray written;
    if (GStderr < 0)
        return written;
    std::fflush(stderr);
    dup2(GStderr, STDERR_FILENO);
    close(GStderr);
    GStderr = -1;
    std::rewind(GHeldStderr);
    char buffer[4096];
    // A library that fills a disk with its lines is not read to the end.
    while (written.size() < 64 * 1024) {
        const std::size_t read = std::fread(buffer, 1, sizeof buffer, GHeldStderr);
        if (read == 0)
            break;
        written.append(buffer, static_cast<qsizetype>(read));
    }
    std::fclose(GHeldStderr);
    GHeldStderr = nullptr;
    return written;
}
#endif

void AddReason(QStringList& reasons, QString reason)
{
    reason = reason.simplified();
    if (reason.startsWith(QLatin1String("error: ")))
        reason.remove(0, 7);
    while (reason.endsWith(u'.'))
        reason.chop(1);
    if (!reason.isEmpty() && !reasons.contains(reason))
        reasons.append(reason);
}

[[noreturn]] void CannotOpen()
{
    QStringList reasons;
#if defined(Q_OS_UNIX)
    for (const QByteArray& line : RestoreStderr().split('\n'))
        AddReason(reasons, QString::fromLocal8Bit(line));
#endif
    for (const THeldMessage& message : std::as_const(GHeld)) {
        // Qt's "could not load the plugin" adds nothing to the line's own words.
        if (message.type != QtDebugMsg &&
            !message.text.contains(QLatin1String("even though it was found")))
            AddReason(reasons, message.text);
    }
    QByteArray line = "quelvarin: cannot open " + WindowSystem();
    if (!reasons.isEmpty())
        line += " (" + reasons.join(QLatin1String("; ")).toLocal8Bit() + ")";
    std::fprintf(stderr, "%s\n", line.constData());
    std::fflush(stderr);
    std::_Exit(1);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg)
        CannotOpen();
    GHeld.append({type, QByteArray(context.category ? context.category : ""), text});
}

} // namespace

TStartUpReport::TStartUpReport()
{
#if defined(Q_OS_UNIX)
    // A file, not a pipe: nothing that writes a lot can block on it.
    GHeldStderr = std::tmpfile();
    if (GHeldStderr) {
        std::fflush(stderr);
        GStderr = dup(STDERR_FILENO);
        if (GStderr < 0 || dup2(fileno(GHeldStderr), STDERR_FILENO) < 0) {
            if (GStderr >= 0)
                close(GStderr);
            GStderr = -1;
            std::fclose(GHeldStderr);
            GHeldStderr = nullptr;
        }
    }
#endif
    GQtMessages = qInstallMessageHandler(HoldMessage);
}

TStartUpReport::~TStartUpReport()
{
    finish();
}

void TStartUpReport::finish()
{
    if (!GQtMessages)
        return;
    qInstallMessageHandler(GQtMessages);
#if defined(Q_OS_UNIX)
    const QByteArray written = RestoreStderr();
    std::fwrite(written.constData(), 1, static_cast<std::size_t>(written.size()), stderr);
#endif
    const QList<THeldMessage> held = std::exchange(GHeld, {});
    for (const THeldMessage& message : held) {
        if (message.category.startsWith("qt.qpa"))
            continue;
        const QByteArray category = message.category;
        const QMessageLogContext context(nullptr, 0, nullptr,
                                         category.isEmpty() ? nullptr : category.constData());
        GQtMessages(message.type, context, message.text);
    }
    GQtMessages = nullptr;
}
