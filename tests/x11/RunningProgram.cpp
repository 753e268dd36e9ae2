#include "RunningProgram.h"

#include "platform/NumLock.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QMimeData>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

namespace
{

constexpr int WaitMs = 20000; // a bound for slow (sanitizer) builds; every wait polls

// Reads the number after a label in xwininfo output: "Width: 640" gives 640. The sign is kept
// because a window can lie left of or above the screen's origin. A missing label captures nothing,
// which toInt() turns into 0.
int Field(const QString& info, const QString& label)
{
    const QRegularExpression pattern(QRegularExpression::escape(label) +
                                     QStringLiteral(":\\s*(-?\\d+)"));
    return pattern.match(info).captured(1).toInt();
}

QString XWinInfo(const QString& window)
{
    QProcess info;
    info.start(QStringLiteral("xwininfo"), {QStringLiteral("-id"), window});
    info.waitForFinished(WaitMs);
    return QString::fromLocal8Bit(info.readAllStandardOutput());
}

} // namespace

void WaitPastTheFirstSecond()
{
    // The digits come after the test's start, so a second from now is past it.
    QTest::qWait(1100);
}

QString Xdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    xdotool.waitForFinished(WaitMs);
    return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).trimmed();
}

bool SetNumLock(bool on)
{
    // The key toggles, so it is pressed only when the state differs; pressing it regardless would
    // switch Num Lock off when it is already on.
    if (NumLockState() != std::optional<bool>(on))
        Xdotool({QStringLiteral("key"), QStringLiteral("Num_Lock")});
    return QTest::qWaitFor([on] { return NumLockState() == std::optional<bool>(on); }, WaitMs);
}

TRunningProgram::~TRunningProgram()
{
    stop();
}

bool TRunningProgram::start(const QStringList& arguments, double scale)
{
    stop();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (scale != 1.0)
        environment.insert(QStringLiteral("QT_SCALE_FACTOR"), QString::number(scale));
    FProcess.setProcessEnvironment(environment);
    FProcess.setProcessChannelMode(QProcess::ForwardedChannels);
    QStringList command = QProcess::splitCommand(qEnvironmentVariable("QUELVARIN_PROGRAM"));
    if (command.isEmpty())
        return false;
    const QString program = command.takeFirst();
    FProcess.start(program, command + arguments);
    if (!FProcess.waitForStarted(WaitMs))
        return false;
    const QString pid = QString::number(FProcess.processId());
    const bool shown = QTest::qWaitFor(
        [&] {
            FWindow = Xdotool({"search", "--all", "--onlyvisible", "--pid", pid, "--name",
                               "^How fast can you type digits\\?$"})
                          .section(u'\n', 0, 0);
            return !FWindow.isEmpty();
        },
        WaitMs);
    if (!shown)
        return false;
    Xdotool({"windowfocus", "--sync", FWindow});
    return true;
}

void TRunningProgram::stop()
{
    if (FProcess.state() != QProcess::NotRunning) {
        FProcess.kill();
        FProcess.waitForFinished(WaitMs);
    }
    FWindow.clear();
}

bool TRunningProgram::waitForExit()
{
    // waitForFinished() returns false for a process that has already ended, so the state is
    // checked first.
    const bool ended = FProcess.state() == QProcess::NotRunning || FProcess.waitForFinished(WaitMs);
    if (ended)
        FWindow.clear();
    return ended;
}

int TRunningProgram::exitCode() const
{
    return FProcess.exitStatus() == QProcess::NormalExit ? FProcess.exitCode() : -1;
}

QRect TRunningProgram::geometryOf(const QString& window) const
{
    const QString info = XWinInfo(window);
    return QRect(Field(info, "Absolute upper-left X"), Field(info, "Absolute upper-left Y"),
                 Field(info, "Width"), Field(info, "Height"));
}

QRect TRunningProgram::windowGeometry() const
{
    return geometryOf(FWindow);
}

bool TRunningProgram::isViewable(const QString& window) const
{
    return XWinInfo(window).contains(QStringLiteral("IsViewable"));
}

void TRunningProgram::key(const QStringList& keys) const
{
    Xdotool(QStringList{"key", "--delay", "20"} + keys);
}

void TRunningProgram::type(const QString& text) const
{
    Xdotool({"type", "--delay", "20", text});
}

void TRunningProgram::click(QPoint place, int button, int count) const
{
    // Turns a client-area place into screen coordinates: (10, 5) in a window at (100, 50) becomes
    // (110, 55). The geometry is queried on every call, so clicks follow the window after
    // moveTo().
    const QPoint at = windowGeometry().topLeft() + place;
    // (mousemove --sync would wait for ever when the pointer is there already.)
    Xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "--repeat",
             QString::number(count), "--delay", "40", QString::number(button)});
}

void TRunningProgram::moveTo(QPoint screenPlace) const
{
    Xdotool({"windowmove", FWindow, QString::number(screenPlace.x()),
             QString::number(screenPlace.y())});
}

QString TRunningProgram::primarySelection() const
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData(QClipboard::Selection);
    return data ? data->text() : QString();
}

QString TRunningProgram::readBox(QPoint place) const
{
    // Nobody holds the selection until the program takes it with the box's
    // text: the text read is then the one after every input sent before. (An
    // empty box takes no selection: it reads as empty after a while.)
    ClearPrimarySelection();
    click(place, 1, 3);
    QString text;
    const bool taken = QTest::qWaitFor(
        [&] {
            // Empty while the selection changes hands (the double click of the
            // three takes it first).
            text = primarySelection();
            return !text.isEmpty();
        },
        WaitMs / 2);
    return taken ? text : QString();
}

QString TRunningProgram::copyBox(QPoint place) const
{
    // The test holds the clipboard until the program takes it with the
    // box's text (an empty box copies nothing: it reads as empty after a
    // while). The copy is asked for again each second: under Wine, the
    // bridge between the X and the Windows clipboard may take in the test's
    // text only after the program's copy, and put it back in its place. A
    // second apart, three clicks stay a triple click, never a double one.
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QString unread = QStringLiteral("(not copied yet)");
    clipboard->setText(unread);
    const QDeadlineTimer deadline(WaitMs / 2);
    QString text;
    do {
        click(place, 1, 3);
        key({QStringLiteral("ctrl+c")});
        if (QTest::qWaitFor(
                [&] {
                    text = clipboard->text();
                    return text != unread && !text.isEmpty();
                },
                1000))
            return text;
    } while (!deadline.hasExpired());
    return QString();
}

QString TRunningProgram::waitForOtherWindow(const QString& namePattern) const
{
    const QString pid = QString::number(FProcess.processId());
    QString found;
    const bool shown = QTest::qWaitFor(
        [&] {
            const QStringList windows =
                Xdotool({"search", "--all", "--onlyvisible", "--pid", pid, "--name", namePattern})
                    .split(u'\n', Qt::SkipEmptyParts);
            for (const QString& window : windows) {
                // The search also lists the main window, and may list windows
                // that carry no process id at all: without a window manager,
                // the root window, and under Wine its own 1 x 1 window.
                if (window != FWindow && Xdotool({"getwindowpid", window}) == pid) {
                    found = window;
                    return true;
                }
            }
            return false;
        },
        WaitMs);
    return shown ? found : QString();
}

QImage TRunningProgram::grab(const QRect& onScreen) const
{
    // Window 0 means the whole screen, so the rectangle is in screen coordinates. The fixed format
    // gives callers the same pixel layout whatever the screen's depth.
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, onScreen.x(), onScreen.y(), onScreen.width(), onScreen.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
