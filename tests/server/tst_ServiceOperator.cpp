// The service as an operator starts and runs it: wrong flags, a host name to
// listen on, limits of the machine (open files, threads), and a log reader
// that goes away.
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

namespace
{

// The process running the service as `nobody`, its threads capped at
// `threads`: the cap counts every thread of that user, and nobody runs
// nothing else here.
QStringList AsNobodyWithThreads(int threads)
{
    return {"prlimit",
            QString("--nproc=%1:%1").arg(threads),
            "--",
            "setpriv",
            "--reuid=65534",
            "--regid=65534",
            "--clear-groups",
            "--"};
}

} // namespace

class TestServiceOperator : public QObject
{
    Q_OBJECT

private slots:
    void wrongFlags_data();
    void wrongFlags();
    void helpNamesEveryFlag();
    void listensOnAHostName();
    void maxConnectionsFitTheFileLimit_data();
    void maxConnectionsFitTheFileLimit();
    void logReaderGoingAwayEndsNothing_data();
    void logReaderGoingAwayEndsNothing();
    void noThreadToBeHadEndsTheService();
};

void TestServiceOperator::wrongFlags_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");

    QTest::newRow("unknown flag") << QStringList{"--frobnicate"} << "unknown option --frobnicate";
    QTest::newRow("an abbreviation")
        << QStringList{"--max-conn", "5"} << "unknown option --max-conn";
    QTest::newRow("a word, not a flag") << QStringList{"8417"} << "unknown option 8417";
    QTest::newRow("value missing at the end")
        << QStringList{"--timeout"} << "--timeout needs a value";
    QTest::newRow("--help with a value") << QStringList{"--help=yes"} << "--help takes no value";
    QTest::newRow("listen without a port")
        << QStringList{"--listen", "localhost"} << "--listen needs HOST:PORT, got localhost";
    QTest::newRow("listen port past 65535")
        << QStringList{"--listen=127.0.0.1:65536"} << "--listen needs HOST:PORT";
    QTest::newRow("empty database")
        << QStringList{"--db="} << "--db needs a path or a postgresql:// URI";
    QTest::newRow("speed 0") << QStringList{"--max-speed", "0"}
                             << "--max-speed needs a whole number of at least 1";
    QTest::newRow("negative rate limit")
        << QStringList{"--rate-limit=-1"} << "--rate-limit needs a whole number of at least 0";
    QTest::newRow("timeout past an hour")
        << QStringList{"--timeout", "3601"} << "--timeout needs a number of seconds from 1 to 3600";
    QTest::newRow("no connections") << QStringList{"--max-connections", "0"}
                                    << "--max-connections needs a whole number of at least 1";
    QTest::newRow("per-address cap not a number")
        << QStringList{"--max-connections-per-address", "many"}
        << "--max-connections-per-address needs a whole number of at least 0";
}

void TestServiceOperator::wrongFlags()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);

    ServiceProcess service(arguments, {}, ServiceProcess::Wait::No);
    QCOMPARE(service.WaitForExit(), 2);
    const QString log = service.Log();
    QVERIFY2(log.startsWith("quelvarin-highscores: " + reason), qPrintable(log));
    QVERIFY2(log.endsWith("Try --help.\n"), qPrintable(log));
}

void TestServiceOperator::helpNamesEveryFlag()
{
    QProcess help;
    help.start(QStringLiteral(QUELVARIN_HIGHSCORES_BIN), {"--help"});
    QVERIFY(help.waitForFinished(10000));
    QCOMPARE(help.exitCode(), 0);
    const QString text = QString::fromUtf8(help.readAllStandardOutput());
    for (const char* flag : {"--listen HOST:PORT", "--db PATH|URI", "--max-speed N",
                             "--rate-limit N", "--timeout SECONDS", "--max-connections N",
                             "--max-connections-per-address N", "-h [ --help ]", "--version"})
        QVERIFY2(text.contains(flag), flag);
    for (const QString& line : text.split('\n'))
        QVERIFY2(line.size() <= 80, qPrintable(line));
}

void TestServiceOperator::listensOnAHostName()
{
    // The harness gives --listen 127.0.0.1:0 first; the last one counts.
    ServiceProcess service({"--listen", "localhost:0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
    QCOMPARE(service.Terminate(), 0);
}

void TestServiceOperator::maxConnectionsFitTheFileLimit_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("taken");
    QTest::addColumn<bool>("warned");

    // 256 files leave room for 192 connections.
    QTest::newRow("not given") << QStringList() << 192 << false;
    QTest::newRow("within the room") << QStringList{"--max-connections", "100"} << 100 << false;
    QTest::newRow("just the room") << QStringList{"--max-connections", "192"} << 192 << false;
    QTest::newRow("past the room") << QStringList{"--max-connections", "1000"} << 192 << true;
}

void TestServiceOperator::maxConnectionsFitTheFileLimit()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, taken);
    QFETCH(bool, warned);

    ServiceProcess service(arguments, {}, ServiceProcess::Wait::UntilListening,
                           {"prlimit", "--nofile=256:256", "--"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QTRY_VERIFY2(service.Log().contains("open-file limit 256"), qPrintable(service.Log()));
    const QString log = service.Log();
    QVERIFY2(log.contains(QString("taking up to %1 connections,").arg(taken)), qPrintable(log));
    const QStringList warnings = log.split('\n').filter("warning");
    QCOMPARE(warnings.size(), warned ? 1 : 0);
    if (warned)
        QVERIFY2(warnings.first().contains("--max-connections 1000") &&
                     warnings.first().contains("taking 192"),
                 qPrintable(warnings.first()));
}

void TestServiceOperator::logReaderGoingAwayEndsNothing_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<int>("status");

    QTest::newRow("an add") << "add" << 200;
    QTest::newRow("the table page") << "table" << 200;
    QTest::newRow("an unknown path") << "404" << 404;
    QTest::newRow("a refused add") << "refused" << 429;
}

void TestServiceOperator::logReaderGoingAwayEndsNothing()
{
    QFETCH(QString, request);
    QFETCH(int, status);

    // The log goes through a reader that leaves after the two lines of the
    // start (`| head -n 2`); the next line has nowhere to go.
    ServiceProcess service({"--rate-limit", "1"}, {}, ServiceProcess::Wait::UntilListening,
                           {"bash", "-c", R"(exec "$@" 2> >(head -n 2 >&2))", "bash"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // Once the reader is gone, every line fails; before, lines still fit the pipe.
    for (int i = 0; i < 3; ++i) {
        QTest::qWait(200);
        QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
    }
    const std::uint16_t port = service.Port();
    int answered = 0;
    if (request == "add") {
        answered = Exchange(port, ProgramPost(ValidBody("piped", 345), port)).status;
    } else if (request == "table") {
        answered = Exchange(port, SimpleRequest("GET", "/morvik/highscores.pl?op=show")).status;
    } else if (request == "404") {
        answered = Exchange(port, SimpleRequest("GET", "/nothing")).status;
    } else {
        QCOMPARE(Exchange(port, ProgramPost(ValidBody("piped", 345), port)).status, 200);
        answered = Exchange(port, ProgramPost(ValidBody("piped", 346), port)).status;
    }
    QCOMPARE(answered, status);
    QVERIFY(service.Alive());
    QCOMPARE(Exchange(port, SimpleRequest("GET", "/")).status, 200);
    if (request == "add" || request == "refused")
        QCOMPARE(StoredScores(service.Database()).size(), std::size_t(1));
    QCOMPARE(service.Terminate(), 0);
}

void TestServiceOperator::noThreadToBeHadEndsTheService()
{
    if (::geteuid() != 0)
        QSKIP("needs root, to run the service as a user whose threads it alone counts");
    if (QThread::idealThreadCount() < 2)
        QSKIP("on one core the service starts no thread of its own in its loop");
    // A folder the service may write in as nobody.
    QTemporaryDir folder;
    QVERIFY(
        QFile::setPermissions(folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                                 QFileDevice::WriteOther | QFileDevice::ExeOther));
    const std::string database = folder.filePath("scores.sqlite").toStdString();

    // Under each thread limit from the first that lets it listen: with too
    // few threads for its loops it must end by itself, saying why, rather
    // than wait for the loops it did start, which never run out of work. The
    // first limit that holds all its threads leaves it serving until SIGTERM.
    int failedInItsLoop = 0;
    for (int threads = 1; threads <= QThread::idealThreadCount() + 8; ++threads) {
        ServiceProcess service({}, database, ServiceProcess::Wait::UntilListening,
                               AsNobodyWithThreads(threads));
        if (!service.Running())
            continue; // failed before it listened: give it one more
        if (service.WaitForExit(2000) == 1) {
            QVERIFY2(
                service.Log().contains("quelvarin-highscores: Resource temporarily unavailable"),
                qPrintable(service.Log()));
            ++failedInItsLoop;
            continue;
        }
        QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
        QVERIFY2(service.Terminate() == 0, qPrintable(service.Log()));
        QVERIFY2(failedInItsLoop > 0, "no thread limit made it fail in its loop");
        return;
    }
    QFAIL("no thread limit let it serve");
}

QTEST_GUILESS_MAIN(TestServiceOperator)
#include "tst_ServiceOperator.moc"
