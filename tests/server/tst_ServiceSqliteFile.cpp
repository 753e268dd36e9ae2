// The service on an SQLite file: its -wal file stays small under adds, it
// stops taking adds when the file is deleted or replaced under it, and a
// read-only file is refused at start unless a read-only table is asked for.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"
#include "TestStore.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/Database.h>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace net = boost::asio;

namespace
{

std::string TablePage(const ServiceProcess& service)
{
    return Exchange(service.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body;
}

bool ShowsRow(const std::string& page, const std::string& nick, int speed)
{
    // The text searched for runs from the end of the nick's link tag to the "<" after the speed,
    // so both must stand in one row and match whole. "locked" is not found inside "unlocked", nor
    // 30 inside 300.
    return page.find("\">" + nick + "</a></td><td class=\"speed\">" + std::to_string(speed) +
                     "<") != std::string::npos;
}

std::uintmax_t SizeOrZero(const fs::path& file)
{
    // The overload with an error code does not throw for a missing file, which is normal for a
    // -wal file; it then returns the largest possible number, so the error has to be turned into 0
    // here.
    std::error_code missing;
    const std::uintmax_t size = fs::file_size(file, missing);
    return missing ? 0 : size;
}

// A database with one score in it, written by the service and closed again.
std::string SeededDatabase(const QTemporaryDir& folder)
{
    // The database gets a folder of its own below the temporary one, so that a test can make that
    // folder read-only and still keep a writable second name of the file beside it.
    const std::string database = folder.filePath("db/scores.sqlite").toStdString();
    ServiceProcess seeder({}, database);
    // The conditions run in order, and the last one stops the service, so the file is closed
    // before a test opens it or mounts over it. Any failure gives an empty path, which the callers
    // check for.
    if (!seeder.Running() ||
        Exchange(seeder.Port(), ProgramPost(ValidBody("seeded", 345), 0)).status != 200 ||
        seeder.Terminate() != 0)
        return {};
    return database;
}

// Runs the service in a mount namespace of its own where `script` has made
// some paths read-only: read-only even for root, whom file modes do not stop.
QStringList WithMounts(const QString& script)
{
    // With -e a failed mount ends the shell, so the service never runs on paths that stayed
    // writable. The last "sh" fills $0, which leaves the program and arguments put after this list
    // as "$@". Because of exec the service takes over the shell's process, so signals and the exit
    // code are its own. The mounts are seen only inside the namespace and go away with it.
    return {"unshare", "--mount", "--map-root-user", "sh", "-ec", script + "\nexec \"$@\"", "sh"};
}

bool MountNamespacesWork()
{
    // This tries the same kind of namespace with a command that does nothing. A missing unshare
    // gives a negative result from execute, so it counts as no, just like a refusal by the kernel.
    return QProcess::execute("unshare", {"--mount", "--map-root-user", "true"}) == 0;
}

QString Quoted(const std::string& path)
{
    // The path must not hold a single quote itself, since that would end the quoting in the shell
    // script.
    return "'" + QString::fromStdString(path) + "'";
}

QString ReadOnlyBind(const std::string& path)
{
    // Binding a path onto itself makes it a mount of its own, so that read-only applies to it
    // alone and not to the whole file system it lies on. The line break lets another command
    // follow.
    return "mount --bind -o ro " + Quoted(path) + " " + Quoted(path) + "\n";
}

} // namespace

class TestServiceSqliteFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void walStaysSmall_data();
    void walStaysSmall();
    void fileGoneStopsAdds_data();
    void fileGoneStopsAdds();
    void lockedFileDefersAdds();
    void readOnlyFileRefusedAtStart_data();
    void readOnlyFileRefusedAtStart();
    void readOnlyTableIsServed_data();
    void readOnlyTableIsServed();
    void upgradesAVersion1File();
};

void TestServiceSqliteFile::initTestCase()
{
    // A skip in initTestCase skips the class's other tests as well.
    if (TestingPostgres())
        QSKIP("these are the SQLite store's own cases");
}

void TestServiceSqliteFile::walStaysSmall_data()
{
    QTest::addColumn<bool>("pageRequests");
    QTest::newRow("adds alone") << false;
    // A reader with an open snapshot can keep SQLite from starting the -wal file over from its
    // beginning. This row asks for pages during the adds so that growth of that kind would show.
    QTest::newRow("adds while the table page is asked for") << true;
}

void TestServiceSqliteFile::walStaysSmall()
{
    QFETCH(bool, pageRequests);
    constexpr int Clients = 50, Each = 400;
    // 50 clients with 400 adds each make 20,000. If each add left a single page of 4 KiB in a -wal
    // file that was never started over, it would reach about 80 MB, well past these 8 MiB.
    constexpr std::uintmax_t Bound = 8 * 1024 * 1024;
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const fs::path wal = service.Database() + "-wal";

    // Only the adding clients count themselves in finished; the page client and the sampling loop
    // below both run until it reaches Clients.
    std::atomic<int> stored{0}, finished{0}, pagesServed{0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            net::io_context io;
            auto socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
            for (int i = 0; i < Each; ++i) {
                const std::string nick = "w" + std::to_string(c) + "_" + std::to_string(i);
                // A 503 (the add waited past its deadline on a busy machine)
                // stored nothing: sent again, as a client does.
                int status = 503;
                for (int attempt = 0; attempt < 5 && status == 503; ++attempt) {
                    // Nicks such as w3_17 are used by one client for one add only, so a repeated
                    // nick can come only from a retry. The speeds run from 100 to 499.
                    net::write(socket, net::buffer(ProgramPost(ValidBody(nick, 100 + i % 800), 0)));
                    status = StatusOf(ReadAnswer(socket, std::chrono::seconds(10)));
                }
                if (status == 200)
                    ++stored;
            }
            // This is counted whatever became of the adds, so that the loops waiting for it come
            // to an end and a missing add shows up in stored instead.
            ++finished;
        });
    }
    if (pageRequests) {
        clients.emplace_back([&] {
            net::io_context io;
            auto socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
            const std::string_view get =
                "GET /morvik/highscores.pl?op=show HTTP/1.1\r\nHost: x\r\n\r\n";
            while (finished < Clients) {
                // Without an error code the write would throw when the service has closed the
                // connection, and an exception leaving a thread ends the whole test program.
                boost::system::error_code error;
                net::write(socket, net::buffer(get), error);
                const std::string answer =
                    error ? std::string() : ReadAnswer(socket, std::chrono::seconds(5));
                if (StatusOf(answer) == 200)
                    ++pagesServed;
                // The service closes a connection at its request cap: another one goes on.
                if (error || answer.find("Connection: close") != std::string::npos)
                    socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
            }
        });
    }
    // Meanwhile the log is read, so the service never waits for its pipe.
    std::uintmax_t largestWal = 0;
    while (finished < Clients) {
        largestWal = std::max(largestWal, SizeOrZero(wal));
        service.Log();
        QTest::qWait(5);
    }
    // Destroying the threads joins them, the page client included, so the counters are final when
    // they are compared.
    clients.clear();
    QCOMPARE(stored.load(), Clients * Each);
    // If hardly any page was served, this row would have tested no more than the one with adds
    // alone.
    if (pageRequests)
        QVERIFY(pagesServed > 100);
    qInfo("largest -wal file: %llu bytes; %d table pages served meanwhile",
          static_cast<unsigned long long>(largestWal), pagesServed.load());
    QVERIFY2(largestWal <= Bound, qPrintable(QString::number(largestWal)));
    QVERIFY(SizeOrZero(wal) <= Bound);
    // An add that was stored and yet answered 503 would be sent again; if that stored it twice,
    // the file would hold more than 20,000 scores.
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(Clients * Each));
}

void TestServiceSqliteFile::fileGoneStopsAdds_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("file deleted") << "delete";
    QTest::newRow("file deleted with its -wal and -shm") << "delete all";
    QTest::newRow("another file renamed over it") << "replace";
}

void TestServiceSqliteFile::lockedFileDefersAdds()
{
    // Another process holds the write lock (a backup, an operator's sqlite3):
    // an add that cannot get it is told to come back, not that it failed, and
    // goes through once the lock is given up.
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    {
        // The inner block ends this connection before the second add, so nothing of it can still
        // hold the file.
        SQLite::Database other(service.Database(), SQLite::OPEN_READWRITE);
        // EXCLUSIVE takes the write lock at once, where a plain BEGIN would wait for the first
        // write. In WAL mode others can still read meanwhile.
        other.exec("BEGIN EXCLUSIVE");
        // The lock is given up only after this answer has come, so the service has to stop waiting
        // by itself.
        const HttpAnswer answer =
            Exchange(service.Port(), ProgramPost(ValidBody("locked", 100), 0));
        QCOMPARE(answer.status, 503);
        other.exec("ROLLBACK");
    }
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("unlocked", 101), 0)).status, 200);
    QVERIFY(ShowsRow(TablePage(service), "unlocked", 101));
    // The add answered 503 must not be stored late either, once the lock is free.
    QVERIFY(!ShowsRow(TablePage(service), "locked", 100));
    QCOMPARE(service.Terminate(), 0);
}

void TestServiceSqliteFile::fileGoneStopsAdds()
{
    QFETCH(QString, change);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const std::string path = service.Database();
    // This add gives the table a row from before the change, to be looked for on the page
    // afterwards.
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("before", 100), 0)).status, 200);

    if (change == "replace") {
        const std::string other = path + ".new";
        // The temporary connection closes at the end of this statement, before the rename. The new
        // file is a sound SQLite database, but it has none of the scores.
        SQLite::Database(other, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE)
            .exec("CREATE TABLE restored (x)");
        // The rename puts another file under the name, while a process that has the old one open
        // keeps the old one.
        fs::rename(other, path);
    } else {
        // On Linux an open file lives on without its name, so writes to it would still succeed and
        // then be lost when it is closed.
        fs::remove(path);
        if (change == "delete all") {
            fs::remove(path + "-wal");
            fs::remove(path + "-shm");
        }
    }

    // Several adds, with speeds 200 to 204, show that the refusal lasts and that it is still
    // logged only once.
    for (int i = 0; i < 5; ++i) {
        const HttpAnswer answer =
            Exchange(service.Port(), ProgramPost(ValidBody("after", 200 + i), 0));
        QCOMPARE(answer.status, 503);
    }
    // The pages are still served, and the log says why adds are refused, once.
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
    QVERIFY(ShowsRow(TablePage(service), "before", 100));
    // The service is stopped before its log is read, so that the count takes in everything it
    // wrote.
    QCOMPARE(service.Terminate(), 0);
    const QString log = service.Log();
    QVERIFY2(log.count("has been deleted or replaced since the service opened it") == 1,
             qPrintable(log));
}

void TestServiceSqliteFile::readOnlyFileRefusedAtStart_data()
{
    QTest::addColumn<QString>("readOnly");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file") << "file"
                          << "the file is read-only";
    QTest::newRow("folder and file") << "folder"
                                     << "the file is read-only";
    // The file alone being writable is not enough: in WAL mode SQLite keeps the -wal and -shm
    // files beside it and has to create them in the folder.
    QTest::newRow("folder of a writable file") << "folder of a writable file"
                                               << "must be able to write the file and its folder";
    QTest::newRow("folder of a new file") << "folder of a new file"
                                          << "must be able to write the file and its folder";
}

void TestServiceSqliteFile::readOnlyFileRefusedAtStart()
{
    QFETCH(QString, readOnly);
    QFETCH(QString, reason);
    if (!MountNamespacesWork())
        QSKIP("no mount namespace here (unshare --mount --map-root-user): read-only files "
              "are not tested");
    QTemporaryDir folder;
    std::string database = SeededDatabase(folder);
    QVERIFY(!database.empty());
    const fs::path db = fs::path(database).parent_path();

    QString mounts;
    if (readOnly == "file") {
        mounts = ReadOnlyBind(database);
    } else if (readOnly == "folder") {
        mounts = ReadOnlyBind(db);
    } else if (readOnly == "folder of a writable file") {
        // A second name of the file outside the folder, mounted writable over its first.
        const std::string link = folder.filePath("link.sqlite").toStdString();
        // A hard link needs both names on one file system, which the shared temporary folder
        // gives. It is made here, before the script mounts anything.
        fs::create_hard_link(database, link);
        // The folder has to come first: binding it over itself afterwards would cover the mount on
        // the file, which would then be read-only again.
        mounts = ReadOnlyBind(db) + "mount --bind " + Quoted(link) + " " + Quoted(database);
    } else {
        mounts = ReadOnlyBind(db);
        // No such file exists yet, so the service would have to create it in the read-only folder.
        database = (db / "new.sqlite").string();
    }

    ServiceProcess service({}, database, ServiceProcess::Wait::UntilListening, WithMounts(mounts));
    QVERIFY(!service.Running());
    QCOMPARE(service.WaitForExit(), 1);
    const QString log = service.Log();
    QVERIFY2(log.contains("cannot open the score database " + QString::fromStdString(database)),
             qPrintable(log));
    QVERIFY2(log.contains(reason), qPrintable(log));
    // The refusal has to come before the service takes connections, or clients would reach an
    // instance that is about to exit.
    QVERIFY2(!log.contains("listening"), qPrintable(log));
}

void TestServiceSqliteFile::readOnlyTableIsServed_data()
{
    QTest::addColumn<QString>("readOnly");
    QTest::newRow("writable file") << "";
    QTest::newRow("read-only folder") << "folder";
    QTest::newRow("read-only folder, written by another instance") << "folder, with a writer";
}

void TestServiceSqliteFile::readOnlyTableIsServed()
{
    QFETCH(QString, readOnly);
    if (!readOnly.isEmpty() && !MountNamespacesWork())
        QSKIP("no mount namespace here (unshare --mount --map-root-user): read-only files "
              "are not tested");
    QTemporaryDir folder;
    const std::string database = SeededDatabase(folder);
    QVERIFY(!database.empty());
    std::unique_ptr<ServiceProcess> writer;
    if (readOnly.endsWith("with a writer")) {
        // The writer starts without the launcher, so it sees the folder as writable while the
        // service under test sees the same files read-only.
        writer = std::make_unique<ServiceProcess>(QStringList{}, database);
        QVERIFY2(writer->Running(), qPrintable(writer->Problem()));
    }

    const QStringList launcher = readOnly.isEmpty()
                                     ? QStringList{}
                                     : WithMounts(ReadOnlyBind(fs::path(database).parent_path()));
    ServiceProcess service({"--read-only", "--rate-limit", "0"}, database,
                           ServiceProcess::Wait::UntilListening, launcher);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QVERIFY(ShowsRow(TablePage(service), "seeded", 345));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("refused", 400 + i), 0)).status,
                 503);
    QVERIFY2(service.Log().contains("read-only"), qPrintable(service.Log()));
    // Only the seeded score is there: the three adds answered 503 left nothing behind.
    QCOMPARE(StoredScores(database).size(), std::size_t(1));

    if (writer) {
        // What the other instance stores shows on the read-only one's page.
        QCOMPARE(Exchange(writer->Port(), ProgramPost(ValidBody("written", 500), 0)).status, 200);
        // The page may lag behind the other instance's write, so it is asked for again until the
        // row shows, for two seconds at most.
        QTRY_VERIFY_WITH_TIMEOUT(ShowsRow(TablePage(service), "written", 500), 2000);
    }
    QCOMPARE(service.Terminate(), 0);
}

void TestServiceSqliteFile::upgradesAVersion1File()
{
    // A file as the first version of the service left it: scores without a client.
    QTemporaryDir folder;
    const std::string database = folder.filePath("old.sqlite").toStdString();
    {
        // The block closes this connection before the service opens the file and upgrades it.
        SQLite::Database old(database, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        old.exec("PRAGMA journal_mode = WAL");
        old.exec("CREATE TABLE scores (id INTEGER PRIMARY KEY, nick BLOB NOT NULL,"
                 " speed INTEGER NOT NULL, posted_at INTEGER NOT NULL)");
        old.exec("CREATE TABLE best (nick BLOB PRIMARY KEY, speed INTEGER NOT NULL,"
                 " score_id INTEGER NOT NULL, posted_at INTEGER NOT NULL) WITHOUT ROWID");
        old.exec("CREATE INDEX best_by_rank ON best (speed DESC, score_id)");
        // The nick is cast because SQLite never treats a text and a blob as equal, so a nick
        // stored as text would not match the same bytes stored as a blob.
        old.exec("INSERT INTO scores VALUES (1, CAST('old' AS BLOB), 300, strftime('%s'))");
        old.exec("INSERT INTO best VALUES (CAST('old' AS BLOB), 300, 1, strftime('%s'))");
        // SQLite keeps this number in the file's header for the application's use; it marks the
        // layout made above as version 1.
        old.exec("PRAGMA user_version = 1");
    }

    ServiceProcess service({"--rate-limit", "0"}, database);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QVERIFY(ShowsRow(TablePage(service), "old", 300));
    // The old score has no client, so the first of these is no repeat of it;
    // the second is one of the first.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("old", 300), 0)).status, 200);
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("old", 310), 0)).status, 200);
    // The three are the old 300, the first new 300 and the 310. The repeated 300 was answered 200
    // too, but it added no row.
    QCOMPARE(StoredScores(database).size(), std::size_t(3));
    QVERIFY(ShowsRow(TablePage(service), "old", 310));
    QCOMPARE(service.Terminate(), 0);
    // The service has exited by now, so this reads what the upgrade left in the file. SQLiteCpp
    // opens a database read-only unless told otherwise.
    QCOMPARE(SQLite::Database(database).execAndGet("PRAGMA user_version").getInt(), 3);
}

QTEST_GUILESS_MAIN(TestServiceSqliteFile)
#include "tst_ServiceSqliteFile.moc"
