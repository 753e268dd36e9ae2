// The service on a PostgreSQL server that stalls, ends its sessions, or
// lets it in only as a role with rights on the tables and none on the schema.
#include "HttpExchange.h"
#include "PostgresServer.h"
#include "PostgresSession.h"
#include "ServiceProcess.h"
#include "StoredScores.h"
#include "TestStore.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{

// What a page request may take while the database stalls: it is answered from memory.
constexpr qint64 PageBoundMs = 500;
// What an add may take before its 503: 3 s in the queue and 5 s with the server.
constexpr qint64 AddBoundMs = 9000;
// What stopping may take, an add still waiting for the database included.
constexpr qint64 StopBoundMs = 10000;

// Asked both before and during a stall, so that the two bodies can be compared byte for byte.
const std::string TablePath = "/morvik/highscores.pl?op=show";

// How long one exchange takes, in milliseconds.
template <typename Exchanged> qint64 Timed(Exchanged exchanged)
{
    QElapsedTimer timer;
    timer.start();
    exchanged();
    return timer.elapsed();
}

} // namespace

// Each test starts its own service process, but the database server behind TestPostgresServer() is
// shared. A test that stops the server or changes server-wide things such as roles must therefore
// leave it usable for the next one.
class TestServicePostgres : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void stallIsServedFromMemory_data();
    void stallIsServedFromMemory();
    void endedSessionsNeverMisreportAnAdd();
    void leastPrivilegeRole_data();
    void leastPrivilegeRole();
    void versionOneSchemaIsUpgraded();
    void repeatIsStoredOnce();
};

void TestServicePostgres::initTestCase()
{
    // A skip in initTestCase() skips every test of the class, so none of them needs to ask for
    // PostgreSQL itself.
    if (!TestingPostgres())
        QSKIP("these tests need QUELVARIN_TEST_STORE=postgres");
    QVERIFY2(TestPostgresServer().Running(), qPrintable(TestPostgresServer().Problem()));
}

void TestServicePostgres::stallIsServedFromMemory_data()
{
    QTest::addColumn<QString>("lockedTable"); // empty: the whole server is stopped
    QTest::newRow("another session locks best") << "best";
    QTest::newRow("another session locks scores") << "scores";
    QTest::newRow("the server is stopped with SIGSTOP") << "";
}

void TestServicePostgres::stallIsServedFromMemory()
{
    QFETCH(QString, lockedTable);
    PostgresServer& server = TestPostgresServer();
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("before", 111), 0)).status, 200);
    const std::string page = Exchange(service.Port(), SimpleRequest("GET", TablePath)).body;
    QVERIFY(page.find("\">before</a></td>") != std::string::npos);
    // A nick page read before the stall is kept; one never read is not.
    const std::string cachedNick = TablePath + "&nick=before";
    const std::string nickPage = Exchange(service.Port(), SimpleRequest("GET", cachedNick)).body;
    QVERIFY(nickPage.find("</span> before</h1>") != std::string::npos);

    PostgresSession locker(service.Database());
    if (lockedTable.isEmpty()) {
        QVERIFY2(server.Freeze(), qPrintable(server.Problem()));
    } else {
        QVERIFY2(locker.Run("BEGIN"), locker.Problem().c_str());
        QVERIFY2(
            locker.Run("LOCK TABLE " + lockedTable.toStdString() + " IN ACCESS EXCLUSIVE MODE"),
            locker.Problem().c_str());
    }
    const auto release = qScopeGuard([&] { server.Thaw(); });

    const auto pagesFromMemory = [&] {
        for (int i = 0; i < 5; ++i) {
            HttpAnswer home, table;
            const qint64 homeMs =
                Timed([&] { home = Exchange(service.Port(), SimpleRequest("GET", "/")); });
            const qint64 tableMs =
                Timed([&] { table = Exchange(service.Port(), SimpleRequest("GET", TablePath)); });
            QCOMPARE(home.status, 200);
            QCOMPARE(table.status, 200);
            QCOMPARE(table.body, page);
            QVERIFY2(homeMs < PageBoundMs && tableMs < PageBoundMs,
                     qPrintable(QString("home %1 ms, table %2 ms").arg(homeMs).arg(tableMs)));
            HttpAnswer cached, uncached;
            const qint64 cachedMs =
                Timed([&] { cached = Exchange(service.Port(), SimpleRequest("GET", cachedNick)); });
            const qint64 uncachedMs = Timed([&] {
                uncached = Exchange(service.Port(), SimpleRequest("GET", TablePath + "&nick=never" +
                                                                             std::to_string(i)));
            });
            QCOMPARE(cached.status, 200);
            QCOMPARE(cached.body, nickPage);
            // Its scores cannot be read while scores or the server is held; a
            // lock on best alone lets them be read (and the nick has none).
            QVERIFY2(uncached.status == 503 || (lockedTable == "best" && uncached.status == 404),
                     qPrintable(QString::number(uncached.status)));
            QVERIFY2(cachedMs < PageBoundMs && uncachedMs < PageBoundMs,
                     qPrintable(QString("nick pages %1 and %2 ms").arg(cachedMs).arg(uncachedMs)));
        }
    };
    pagesFromMemory();

    HttpAnswer refused;
    const qint64 refusedMs = Timed([&] {
        refused = Exchange(service.Port(), ProgramPost(ValidBody("stalled", 222), 0),
                           std::chrono::seconds(30));
    });
    QCOMPARE(refused.status, 503);
    QVERIFY2(refusedMs < AddBoundMs, qPrintable(QString("503 after %1 ms").arg(refusedMs)));

    // One add waits for the database while pages are asked for and the service is told to stop.
    HttpAnswer pending;
    std::jthread adding([&] {
        pending = Exchange(service.Port(), ProgramPost(ValidBody("pending", 333), 0),
                           std::chrono::seconds(30));
    });
    QTest::qSleep(200);
    pagesFromMemory();
    QElapsedTimer stopping;
    stopping.start();
    service.SendSigterm();
    const int exitCode = service.WaitForExit();
    const qint64 stopMs = stopping.elapsed();
    adding.join();
    QVERIFY2(exitCode == 0, qPrintable(service.Log()));
    QVERIFY2(stopMs < StopBoundMs, qPrintable(QString("stopped after %1 ms").arg(stopMs)));
    QCOMPARE(pending.status, 503);

    // Neither refused add was stored.
    server.Thaw();
    QVERIFY2(locker.Run("ROLLBACK") || lockedTable.isEmpty(), locker.Problem().c_str());
    const auto stored = StoredScores(service.Database());
    QCOMPARE(stored.size(), std::size_t(1));
    QCOMPARE(stored.front().first, std::string("before"));
}

void TestServicePostgres::endedSessionsNeverMisreportAnAdd()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));

    // The service's sessions are ended again and again while clients add.
    QElapsedTimer sinceStart;
    sinceStart.start();
    std::atomic<bool> adding{true};
    std::atomic<int> ended{0};
    std::jthread terminator([&] {
        PostgresSession admin(service.Database());
        while (adding) {
            ended += std::atoi(
                admin
                    .Value("SELECT count(*) FROM (SELECT pg_terminate_backend(pid) AS ended"
                           " FROM pg_stat_activity WHERE datname = current_database()"
                           " AND application_name = 'quelvarin-highscores') AS t WHERE ended")
                    .c_str());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    constexpr int Clients = 4, Each = 30;
    std::mutex mutex;
    std::map<std::string, int> answers; // nick: status
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < Clients; ++c)
            clients.emplace_back([&, c] {
                for (int i = 0; i < Each; ++i) {
                    const std::string nick = "t" + std::to_string(c) + "_" + std::to_string(i);
                    const int status =
                        Exchange(service.Port(), ProgramPost(ValidBody(nick, 100 + i), 0)).status;
                    const std::lock_guard lock(mutex);
                    answers[nick] = status;
                }
            });
    }
    adding = false;
    terminator.join();
    QVERIFY(ended > 0);
    // Each loss is taken up by itself; the log says so, at most once a minute.
    QTest::qWait(100); // for the log to come in
    const qsizetype lossLines =
        service.Log().count("the connection to the score database was lost");
    QVERIFY2(lossLines >= 1 && lossLines <= 1 + sinceStart.elapsed() / 60000,
             qPrintable(service.Log()));

    const auto storedTimes = [&] {
        std::map<std::string, int> times;
        for (const auto& [nick, speed] : StoredScores(service.Database()))
            ++times[nick];
        return times;
    };
    // 200: stored once. 504: not known, so once at most. Anything else: not stored.
    std::map<int, int> statuses;
    const auto stored = storedTimes();
    for (const auto& [nick, status] : answers) {
        ++statuses[status];
        const int times = stored.contains(nick) ? stored.at(nick) : 0;
        const int most = status == 200 || status == 504 ? 1 : 0;
        QVERIFY2(times <= most && (status != 200 || times == 1),
                 qPrintable(QString("%1: answered %2, stored %3 times")
                                .arg(nick.c_str())
                                .arg(status)
                                .arg(times)));
    }
    QString seen;
    for (const auto& [status, count] : statuses)
        seen += QString(" %1 x %2").arg(count).arg(status);
    qInfo("%d sessions ended; answers:%s", ended.load(), qPrintable(seen));

    // Sent again until stored: each score is there once.
    for (const auto& [nick, status] : answers) {
        const std::size_t at = nick.find('_');
        const int speed = 100 + std::stoi(nick.substr(at + 1));
        for (int again = status, tries = 0; again != 200; ++tries) {
            QVERIFY2(tries < 50, nick.c_str());
            again = Exchange(service.Port(), ProgramPost(ValidBody(nick, speed), 0)).status;
            if (again != 200)
                QTest::qWait(100);
        }
    }
    for (const auto& [nick, times] : storedTimes())
        QVERIFY2(times == 1, nick.c_str());
    QCOMPARE(storedTimes().size(), answers.size());
}

void TestServicePostgres::leastPrivilegeRole_data()
{
    QTest::addColumn<bool>("schemaMade");
    QTest::addColumn<QString>("failure"); // what the log says; empty: it starts
    QTest::newRow("schema in place") << true << "";
    QTest::newRow("schema missing")
        << false << "creating table quelvarin_schema: permission denied for schema public";
}

void TestServicePostgres::leastPrivilegeRole()
{
    QFETCH(bool, schemaMade);
    QFETCH(QString, failure);
    PostgresServer& server = TestPostgresServer();
    const std::string database = server.NewDatabase();
    QVERIFY2(!database.empty(), qPrintable(server.Problem()));
    if (schemaMade) {
        ServiceProcess owner({}, database);
        QVERIFY2(owner.Running(), qPrintable(owner.Problem()));
        QCOMPARE(owner.Terminate(), 0);
    }
    // Rights on every table and its sequence; on the schema nothing but
    // what every role has (no CREATE since PostgreSQL 15, and taken here).
    PostgresSession admin(database);
    for (const char* sql :
         {"DO $$ BEGIN CREATE ROLE lesser LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$",
          "REVOKE CREATE ON SCHEMA public FROM PUBLIC",
          "GRANT SELECT, INSERT, UPDATE ON ALL TABLES IN SCHEMA public TO lesser",
          "GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO lesser"})
        QVERIFY2(admin.Run(sql), admin.Problem().c_str());

    ServiceProcess service({"--rate-limit", "0"}, PostgresServer::AsRole(database, "lesser"),
                           ServiceProcess::Wait::No);
    const bool started = service.AwaitListening();
    if (!failure.isEmpty()) {
        QVERIFY(!started);
        QCOMPARE(service.WaitForExit(), 1);
        QVERIFY2(service.Log().contains(failure), qPrintable(service.Log()));
        return;
    }
    QVERIFY2(started, qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("lesser", 123), 0)).status, 200);
    QVERIFY(
        Exchange(service.Port(), SimpleRequest("GET", TablePath)).body.find("\">lesser</a></td>") !=
        std::string::npos);
    QCOMPARE(service.Terminate(), 0);
}

void TestServicePostgres::versionOneSchemaIsUpgraded()
{
    // The schema as the first version made it, with a score in it.
    PostgresServer& server = TestPostgresServer();
    const std::string database = server.NewDatabase();
    QVERIFY2(!database.empty(), qPrintable(server.Problem()));
    PostgresSession admin(database);
    for (const char* sql :
         {"CREATE TABLE quelvarin_schema (id INTEGER PRIMARY KEY, version INTEGER NOT NULL)",
          "INSERT INTO quelvarin_schema VALUES (1, 1)",
          "CREATE TABLE scores (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
          " nick BYTEA NOT NULL, speed INTEGER NOT NULL, posted_at BIGINT NOT NULL)",
          "CREATE TABLE best (nick BYTEA PRIMARY KEY, speed INTEGER NOT NULL,"
          " score_id BIGINT NOT NULL, posted_at BIGINT NOT NULL)",
          "CREATE INDEX best_by_rank ON best (speed DESC, score_id)",
          "CREATE TABLE score_changes (writer BIGINT PRIMARY KEY, changes BIGINT NOT NULL)",
          "INSERT INTO scores (nick, speed, posted_at) VALUES ('old', 444, 1700000000)",
          "INSERT INTO best VALUES ('old', 444, 1, 1700000000)"})
        QVERIFY2(admin.Run(sql), admin.Problem().c_str());

    ServiceProcess service({"--rate-limit", "0"}, database);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(admin.Value("SELECT version FROM quelvarin_schema"), std::string("3"));
    QCOMPARE(admin.Value("SELECT to_regclass('scores_by_repeat') IS NOT NULL"), std::string("t"));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("new", 333), 0)).status, 200);
    const std::string page = Exchange(service.Port(), SimpleRequest("GET", TablePath)).body;
    QVERIFY(page.find("\">old</a></td>") < page.find("\">new</a></td>"));
    QCOMPARE(admin.Value("SELECT string_agg(client, ',' ORDER BY id) FROM scores"),
             std::string(",127.0.0.1"));
    QCOMPARE(service.Terminate(), 0);
}

void TestServicePostgres::repeatIsStoredOnce()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // The same score twice, alone and within one batch (sent at once), is
    // stored once; another speed is another score.
    for (int i = 0; i < 2; ++i)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("twice", 250), 0)).status, 200);
    std::atomic<int> answered{0};
    {
        // Started together so that the four equal adds can meet in one batch; the end of the block
        // joins them before answered is read.
        std::vector<std::jthread> together;
        for (int i = 0; i < 4; ++i)
            together.emplace_back([&] {
                if (Exchange(service.Port(), ProgramPost(ValidBody("batch", 260), 0)).status == 200)
                    ++answered;
            });
    }
    // A repeat is answered with 200 like the first, so a client that sends again cannot tell the
    // difference.
    QCOMPARE(answered.load(), 4);
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("twice", 251), 0)).status, 200);
    const auto stored = StoredScores(service.Database());
    // Seven adds leave three rows: two of 250 become one, four of 260 become one, and 251 under a
    // known nick is a row of its own.
    const std::vector<std::pair<std::string, int>> expected{
        {"twice", 250}, {"batch", 260}, {"twice", 251}};
    QCOMPARE(stored, expected);
}

QTEST_GUILESS_MAIN(TestServicePostgres)
#include "tst_ServicePostgres.moc"
