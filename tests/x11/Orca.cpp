#include "Orca.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

namespace
{

constexpr int WaitMs = 20000;
constexpr int TurnMs = 120000; // a whole run of another test that uses Orca

} // namespace

TOrca::TOrca() : FTurn(QDir::temp().filePath("quelvarin-orca.lock")) {}

TOrca::~TOrca()
{
    if (FReader.state() == QProcess::NotRunning)
        return;
    FReader.terminate();
    if (!FReader.waitForFinished(WaitMs))
        FReader.kill();
    FReader.waitForFinished(WaitMs);
}

TOrca::TStart TOrca::start()
{
    const QString orca = QStandardPaths::findExecutable(QStringLiteral("orca"));
    if (orca.isEmpty())
        return TStart::NotInstalled;
    if (!FHome.isValid() || !FTurn.tryLock(TurnMs))
        return TStart::Failed;
    // Orca writes its debug log line by line only to a terminal: `script`
    // gives it one and copies what it writes to the log as it comes.
    FReader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    FReader.setStandardOutputFile(QProcess::nullDevice()); // the log has it all
    FReader.start(
        QStringLiteral("script"),
        {"-qfec", QStringLiteral("%1 -u %2 --debug-file=/dev/tty").arg(orca, FHome.path()), log()});
    if (!FReader.waitForStarted(WaitMs))
        return TStart::Failed;
    const bool on = QTest::qWaitFor(
        [&] {
            return spoken().contains("Screen reader on.") ||
                   FReader.state() == QProcess::NotRunning;
        },
        WaitMs);
    if (logTail().contains("Another screen reader process is already running"))
        return TStart::AnotherOrcaRuns;
    return on && FReader.state() == QProcess::Running ? TStart::Started : TStart::Failed;
}

QStringList TOrca::spoken() const
{
    QFile file(log());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SPEECH OUTPUT: '7.'{'established': False}
    static const QRegularExpression speech(QStringLiteral("SPEECH OUTPUT: '(.*)' ?\\{"));
    QStringList lines;
    for (auto match = speech.globalMatch(QString::fromUtf8(file.readAll())); match.hasNext();)
        lines << match.next().captured(1);
    return lines;
}

QString TOrca::logTail() const
{
    QFile file(log());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll().right(2000))
                                          : QString();
}
