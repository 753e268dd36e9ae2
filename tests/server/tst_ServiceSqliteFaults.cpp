// The SQLite file's faults while the service runs and at its start: a full
// disk, the file emptied or overwritten in place, damage found at start and
// by --check, and a backup taken under load and put back.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"

#include <SQLiteCpp/Database.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <boost/asio/io_context.hpp>
#include <boost/asio/write.hpp>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

CommandResult RunService(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QUELVARIN_HIGHSCORES_BIN), arguments);
    CommandResult result;
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

std::string Nick(int n)
{
    return "n" + std::to_string(n);
}

int Add(const ServiceProcess& service, int n)
{
    return Exchange(service.Port(), ProgramPost(ValidBody(Nick(n), 300), 0)).status;
}

HttpAnswer Readiness(const ServiceProcess& service)
{
    return Exchange(service.Port(), SimpleRequest("GET", "/readyz"));
}

// The whole answer to an add, head included.
std::string RawAdd(const ServiceProcess& service, int n)
{
    boost::asio::io_context io;
    auto socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    const std::string request = ProgramPost(ValidBody(Nick(n), 300), 0);
    boost::asio::write(socket, boost::asio::buffer(request));
    return ReadAnswer(socket, std::chrono::seconds(10));
}

// Overwrites `bytes` of the file at `offset` in place, as a stray `dd` would.
bool OverwriteInPlace(const std::string& path, qint64 offset, const QByteArray& bytes)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadWrite) && file.seek(offset) &&
           file.write(bytes) == bytes.size() && file.flush();
}

// Folds the -wal file into the database file, so that its pages are all there.
void Checkpoint(const std::string& path)
{
    SQLite::Database db(path, SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// A small tmpfs of the test's own, for filling up; needs root.
class SmallDisk
{
public:
    explicit SmallDisk(const char* size)
    {
        if (::geteuid() == 0)
            mounted_ = QProcess::execute("mount", {"-t", "tmpfs", "-o", QString("size=") + size,
                                                   "tmpfs", folder_.path()}) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            QProcess::execute("umount", {"-l", folder_.path()});
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Mounted() const { return mounted_; }
    std::string Path(const char* name) const { return folder_.filePath(name).toStdString(); }

    // Writes a file until the disk is full.
    void Fill()
    {
        std::ofstream filler(Path("filler"), std::ios::binary);
        const std::vector<char> block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }
    void Free() { fs::remove(Path("filler")); }

private:
    QTemporaryDir folder_;
    bool mounted_ = false;
};

} // namespace

class TestServiceSqliteFaults : public QObject
{
    Q_OBJECT

private slots:
    void fullDiskIsAnswered503UntilThereIsRoom();
    void fileDamagedInPlaceIsNoticed_data();
    void fileDamagedInPlaceIsNoticed();
    void damagedFileIsRefusedAtStart_data();
    void damagedFileIsRefusedAtStart();
    void backupUnderLoadPutsBack();
};

void TestServiceSqliteFaults::fullDiskIsAnswered503UntilThereIsRoom()
{
    SmallDisk disk("4m");
    if (!disk.Mounted())
        QSKIP("mounting a small tmpfs needs root (the CI runs as root)");
    ServiceProcess service({"--rate-limit", "0"}, disk.Path("scores.sqlite"));
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Add(service, 0), 200);
    disk.Fill();

    // Adds go on while the -wal file has room to reuse; then 503, not 500.
    int n = 1;
    int stored = 1;
    int status = 200;
    for (; n < 20000 && status == 200; ++n) {
        status = Add(service, n);
        stored += status == 200;
    }
    QCOMPARE(status, 503);
    const HttpAnswer full = Readiness(service);
    QCOMPARE(full.status, 503);
    QVERIFY2(full.body.find("is full") != std::string::npos, full.body.c_str());
    const std::string answer = RawAdd(service, n++);
    QVERIFY2(answer.find("Retry-After: ") != std::string::npos, answer.c_str());
    QElapsedTimer refusing;
    refusing.start();
    for (int i = 0; i < 200; ++i, ++n)
        QCOMPARE(Add(service, n), 503);
    // One line for all of them (at most one a second).
    QTest::qWait(200); // for the log to come in
    const qsizetype lines = service.Log().count("is full; adds get 503");
    QVERIFY2(lines >= 1 && lines <= 1 + refusing.elapsed() / 1000, qPrintable(service.Log()));

    disk.Free();
    // Ready again once there is room, before any add has tried.
    QTRY_COMPARE(Readiness(service).status, 200);
    // Taken again as soon as there is room.
    const QDeadlineTimer deadline(5000);
    while ((status = Add(service, n++)) != 200 && !deadline.hasExpired())
        QTest::qWait(50);
    QCOMPARE(status, 200);
    ++stored;
    QTRY_VERIFY2(service.Log().contains("the score database is back"),
                 qPrintable(service.Log().right(2000)));
    QCOMPARE(service.Terminate(), 0);
    // Every add answered 200 is stored, and none of those answered 503.
    QCOMPARE(StoredScores(service.Database()).size(), static_cast<std::size_t>(stored));
}

void TestServiceSqliteFaults::fileDamagedInPlaceIsNoticed_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("emptied") << "emptied";
    QTest::newRow("cut short") << "cut";
    QTest::newRow("header overwritten") << "header";
    QTest::newRow("page size overwritten") << "page size";
}

void TestServiceSqliteFaults::fileDamagedInPlaceIsNoticed()
{
    QFETCH(QString, damage);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const std::string path = service.Database();
    for (int n = 0; n < 300; ++n)
        QCOMPARE(Add(service, n), 200);
    Checkpoint(path);

    // Clients adding all along.
    std::atomic<bool> noticed{false};
    std::atomic<int> storedAfterNotice{0};
    std::jthread client([&](std::stop_token stop) {
        for (int n = 1000; !stop.stop_requested(); ++n) {
            const bool before = noticed;
            if (Add(service, n) == 200 && before)
                ++storedAfterNotice;
        }
    });
    const auto size = static_cast<qint64>(fs::file_size(path));
    bool damaged = false;
    if (damage == "emptied")
        damaged = QFile::resize(QString::fromStdString(path), 0);
    else if (damage == "cut")
        damaged = QFile::resize(QString::fromStdString(path), size / 2);
    else if (damage == "header")
        damaged = OverwriteInPlace(path, 0, QByteArray(100, '\0'));
    else
        damaged = OverwriteInPlace(path, 16, QByteArray("\x02\x00", 2));
    QElapsedTimer sinceDamage;
    sinceDamage.start();
    QVERIFY(damaged);

    // Within a second, with one log line; from then on no add is answered 200.
    QTRY_VERIFY_WITH_TIMEOUT(service.Log().contains("was damaged while the service ran"), 1500);
    QVERIFY2(service.Log().contains("was damaged while the service ran"),
             qPrintable(service.Log().right(2000)));
    noticed = true;
    QTest::qWait(500);
    client.request_stop();
    client.join();
    QCOMPARE(storedAfterNotice.load(), 0);
    QCOMPARE(Add(service, 1), 503);
    QCOMPARE(service.Log().count("was damaged while the service ran"), 1);
    const HttpAnswer readiness = Readiness(service);
    QCOMPARE(readiness.status, 503);
    QVERIFY2(readiness.body.find("was damaged") != std::string::npos, readiness.body.c_str());
    // The page is still answered, from memory.
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).status,
             200);
}

void TestServiceSqliteFaults::damagedFileIsRefusedAtStart_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<QByteArray>("bytes");
    // Page 2 is the scores table's root page (the first one created).
    QTest::newRow("scores root page") << qint64(4096) << QByteArray(4096, '\xff');
    QTest::newRow("header") << qint64(0) << QByteArray(100, '\0');
}

void TestServiceSqliteFaults::damagedFileIsRefusedAtStart()
{
    QFETCH(qint64, offset);
    QFETCH(QByteArray, bytes);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    for (int n = 0; n < 50; ++n)
        QCOMPARE(Add(service, n), 200);
    QCOMPARE(service.Terminate(), 0);
    const std::string path = service.Database();
    CommandResult check = RunService({"--db", QString::fromStdString(path), "--check"});
    QCOMPARE(check.exitCode, 0);
    QVERIFY2(check.out.contains("integrity_check found nothing wrong"), qPrintable(check.out));

    QVERIFY(OverwriteInPlace(path, offset, bytes));
    QVERIFY(!service.Restart());
    QCOMPARE(service.WaitForExit(), 1);
    const QString log = service.Log();
    QVERIFY2(log.contains("the score database " + QString::fromStdString(path) + " is damaged"),
             qPrintable(log));
    QVERIFY2(log.contains("--check"), qPrintable(log));
    check = RunService({"--db", QString::fromStdString(path), "--check"});
    QCOMPARE(check.exitCode, 1);
    QVERIFY2(check.out.contains("problem(s)") || check.err.contains("damaged"),
             qPrintable(check.out + check.err));
}

void TestServiceSqliteFaults::backupUnderLoadPutsBack()
{
    ServiceProcess a({"--rate-limit", "0"});
    QVERIFY2(a.Running(), qPrintable(a.Problem()));
    ServiceProcess b({"--rate-limit", "0"}, a.Database());
    QVERIFY2(b.Running(), qPrintable(b.Problem()));
    std::atomic<int> answered{0}; // 200s so far
    std::vector<std::jthread> clients;
    for (int c = 0; c < 2; ++c) {
        clients.emplace_back([&, c](std::stop_token stop) {
            const ServiceProcess& service = c == 0 ? a : b;
            for (int n = c * 1000000; !stop.stop_requested(); ++n) {
                if (Add(service, n) == 200)
                    ++answered;
            }
        });
    }
    QTRY_VERIFY(answered > 200);
    QTemporaryDir folder;
    const QString copy = folder.filePath("backup.sqlite");
    const int answeredBefore = answered;
    const CommandResult backup =
        RunService({"--db", QString::fromStdString(a.Database()), "--backup", copy});
    const int answeredAfter = answered;
    QTest::qWait(200);
    for (std::jthread& client : clients) {
        client.request_stop();
        client.join();
    }
    QCOMPARE(backup.exitCode, 0);
    QVERIFY2(backup.out.contains("score(s), checked"), qPrintable(backup.out + backup.err));

    // A moment's snapshot: every score answered before it began, in the order stored.
    const auto backedUp = StoredScores(copy.toStdString());
    const auto all = StoredScores(a.Database());
    QVERIFY(static_cast<int>(backedUp.size()) >= answeredBefore);
    QVERIFY(static_cast<int>(backedUp.size()) <= answeredAfter + 2);
    QVERIFY(std::equal(backedUp.begin(), backedUp.end(), all.begin()));
    QCOMPARE(RunService({"--db", copy, "--check"}).exitCode, 0);

    // Put back over the database while the instances are stopped, and served again.
    QCOMPARE(a.Terminate(), 0);
    QCOMPARE(b.Terminate(), 0);
    for (const char* suffix : {"", "-wal", "-shm"})
        fs::remove(a.Database() + suffix);
    fs::copy_file(copy.toStdString(), a.Database());
    QVERIFY(a.Restart());
    QCOMPARE(StoredScores(a.Database()), backedUp);
    QCOMPARE(Add(a, -1), 200);
}

QTEST_GUILESS_MAIN(TestServiceSqliteFaults)
#include "tst_ServiceSqliteFaults.moc"
