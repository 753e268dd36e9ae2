// The service on PostgreSQL as an operator runs it: --read-only with a role
// that may only SELECT and on a server that takes no writes (as a hot
// standby), a database not up yet at start, URIs whose password would reach
// the log, score_changes kept small, and a pg_dump backup put back.
#include "HttpExchange.h"
#include "PostgresServer.h"
#include "PostgresSession.h"
#include "ServiceProcess.h"
#include "StoredScores.h"
#include "TestStore.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{

const std::string TablePath = "/morvik/highscores.pl?op=show";

bool OnTable(const ServiceProcess& service, const std::string& nick)
{
    return Exchange(service.Port(), SimpleRequest("GET", TablePath))
               .body.find("\">" + nick + "</a></td>") != std::string::npos;
}

// A database with the schema and one score, made by an instance that has stopped.
std::string SeededDatabase(PostgresServer& server)
{
    const std::string database = server.NewDatabase();
    ServiceProcess owner({}, database);
    if (!owner.Running() ||
        Exchange(owner.Port(), ProgramPost(ValidBody("seeded", 345), 0)).status != 200 ||
        owner.Terminate() != 0)
        return {};
    return database;
}

// Runs one of the PostgreSQL programs (pg_dump, psql) as the server's user,
// with the server's socket in `uri`; its exit code.
int RunClient(const QString& program, const QStringList& arguments)
{
    QStringList command{QStringLiteral(QUELVARIN_POSTGRES_BINDIR) + "/" + program};
    command += arguments;
    if (::geteuid() == 0)
        command = QStringList{"runuser", "-u", "postgres", "--"} + command;
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(command.first(), command.mid(1));
    if (!process.waitForFinished(60000))
        return -1;
    return process.exitCode();
}

} // namespace

class TestServicePostgresOperator : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void readOnlyWritesNothing_data();
    void readOnlyWritesNothing();
    void readOnlyCreatesNoSchema();
    void waitsForTheDatabaseAtStart();
    void passwordNeverReachesTheLog_data();
    void passwordNeverReachesTheLog();
    void goneInstancesRowsAreFolded();
    void pgDumpBackupPutsBack();
};

void TestServicePostgresOperator::initTestCase()
{
    if (!TestPostgresServer().Running())
        QSKIP(qPrintable("no PostgreSQL server: " + TestPostgresServer().Problem()));
}

void TestServicePostgresOperator::readOnlyWritesNothing_data()
{
    QTest::addColumn<QString>("setUp"); // made by the database's owner
    QTest::addColumn<bool>("asReader");
    QTest::newRow("a role that may only SELECT")
        << "DO $$ BEGIN CREATE ROLE reader LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; "
           "END $$; GRANT SELECT ON ALL TABLES IN SCHEMA public TO reader"
        << true;
    // What a hot standby refuses, a database whose transactions are all read-only refuses too.
    QTest::newRow("a server that takes no writes")
        << "DO $$ BEGIN EXECUTE 'ALTER DATABASE ' || current_database() || "
           "' SET default_transaction_read_only = on'; END $$"
        << false;
}

void TestServicePostgresOperator::readOnlyWritesNothing()
{
    QFETCH(QString, setUp);
    QFETCH(bool, asReader);
    PostgresServer& server = TestPostgresServer();
    const std::string database = SeededDatabase(server);
    QVERIFY(!database.empty());
    PostgresSession owner(database);
    QVERIFY2(owner.Run(setUp.toStdString()), owner.Problem().c_str());
    const std::string changesBefore =
        owner.Value("SELECT count(*) || '/' || sum(changes) FROM score_changes");

    ServiceProcess service({"--read-only"},
                           asReader ? PostgresServer::AsRole(database, "reader") : database);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QVERIFY(OnTable(service, "seeded"));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("refused", 300), 0)).status, 503);
    QCOMPARE(service.Terminate(), 0);
    QVERIFY2(!service.Log().contains("ERROR") && !service.Log().contains("denied"),
             qPrintable(service.Log()));
    PostgresSession after(database);
    QCOMPARE(after.Value("SELECT count(*) || '/' || sum(changes) FROM score_changes"),
             changesBefore);
    QCOMPARE(StoredScores(database).size(), std::size_t(1));
}

void TestServicePostgresOperator::readOnlyCreatesNoSchema()
{
    PostgresServer& server = TestPostgresServer();
    const std::string database = server.NewDatabase();
    ServiceProcess service({"--read-only"}, database, ServiceProcess::Wait::No);
    QVERIFY(!service.AwaitListening());
    QCOMPARE(service.WaitForExit(), 1);
    PostgresSession admin(database);
    QCOMPARE(admin.Value("SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"),
             std::string("0"));
}

void TestServicePostgresOperator::waitsForTheDatabaseAtStart()
{
    PostgresServer& server = TestPostgresServer();
    const std::string database = server.NewDatabase();
    QVERIFY(server.Stop());
    // Started before its database: it listens, answers pages, refuses adds.
    ServiceProcess service({"--rate-limit", "0"}, database);
    const bool started = service.Running();
    const int home = started ? Exchange(service.Port(), SimpleRequest("GET", "/")).status : 0;
    const int table =
        started ? Exchange(service.Port(), SimpleRequest("GET", TablePath)).status : 0;
    const int early =
        started ? Exchange(service.Port(), ProgramPost(ValidBody("early", 300), 0)).status : 0;
    QTest::qWait(1500); // a few tries meanwhile
    const bool restarted = server.Start();
    QVERIFY2(started, qPrintable(service.Problem()));
    QVERIFY(restarted);
    QCOMPARE(home, 200);
    QCOMPARE(table, 200);
    QCOMPARE(early, 503);
    QVERIFY2(service.Log().contains("waiting for it"), qPrintable(service.Log()));

    // Once it is up, the service connects (within its back-off of 5 s at most).
    int status = 0;
    for (QDeadlineTimer deadline(10000); status != 200 && !deadline.hasExpired();) {
        status = Exchange(service.Port(), ProgramPost(ValidBody("later", 300), 0)).status;
        if (status != 200)
            QTest::qWait(200);
    }
    QCOMPARE(status, 200);
    QVERIFY(OnTable(service, "later"));
    QCOMPARE(StoredScores(database).size(), std::size_t(1));
}

void TestServicePostgresOperator::passwordNeverReachesTheLog_data()
{
    QTest::addColumn<QString>("uri");
    QTest::newRow("an unencoded @") << "postgresql://quelvarin:SECR@ETPW@127.0.0.1/quelvarin";
    QTest::newRow("an unencoded /") << "postgresql://quelvarin:SECR/ETPW@127.0.0.1/quelvarin";
    QTest::newRow("an unencoded ?") << "postgresql://quelvarin:SECR?ETPW@127.0.0.1/quelvarin";
    QTest::newRow("an unencoded #") << "postgresql://quelvarin:SECR#ETPW@127.0.0.1/quelvarin";
}

void TestServicePostgresOperator::passwordNeverReachesTheLog()
{
    QFETCH(QString, uri);
    QProcess process;
    process.start(QStringLiteral(QUELVARIN_HIGHSCORES_BIN),
                  {"--db", uri, "--listen", "127.0.0.1:0"});
    QVERIFY(process.waitForFinished(20000));
    QCOMPARE(process.exitCode(), 2);
    const QString log =
        QString::fromUtf8(process.readAllStandardError() + process.readAllStandardOutput());
    QVERIFY2(log.contains("must be written %40, %2F, %3F or %23"), qPrintable(log));
    for (const char* part : {"SECR", "ETPW"})
        QVERIFY2(!log.contains(part), qPrintable(log));
}

void TestServicePostgresOperator::goneInstancesRowsAreFolded()
{
    PostgresServer& server = TestPostgresServer();
    const std::string database = SeededDatabase(server);
    QVERIFY(!database.empty());
    PostgresSession admin(database);
    // Rows of instances gone a month ago, and of one that counted a minute ago.
    QVERIFY2(admin.Run("INSERT INTO score_changes (writer, changes, counted_at) VALUES"
                       " (101, 5, 1000), (102, 7, 2000),"
                       " (103, 3, extract(epoch FROM now())::BIGINT - 60)"),
             admin.Problem().c_str());
    const std::string sumBefore = admin.Value("SELECT sum(changes) FROM score_changes");
    ServiceProcess service({}, database);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(admin.Value("SELECT count(*) FROM score_changes WHERE writer IN (101, 102)"),
             std::string("0"));
    QCOMPARE(admin.Value("SELECT count(*) FROM score_changes WHERE writer = 103"),
             std::string("1"));
    // The sum, the change mark, never goes back.
    QCOMPARE(admin.Value("SELECT sum(changes) FROM score_changes"), sumBefore);
}

void TestServicePostgresOperator::pgDumpBackupPutsBack()
{
    PostgresServer& server = TestPostgresServer();
    const std::string database = server.NewDatabase();
    ServiceProcess service({"--rate-limit", "0"}, database);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // Adds all along the dump.
    std::atomic<int> answered{0};
    std::jthread client([&](std::stop_token stop) {
        for (int n = 0; !stop.stop_requested(); ++n)
            if (Exchange(service.Port(), ProgramPost(ValidBody("n" + std::to_string(n), 300), 0))
                    .status == 200)
                ++answered;
    });
    QTRY_VERIFY(answered > 100);
    QTemporaryDir folder;
    QFile::setPermissions(folder.path(), QFile::Permissions(0x7777));
    const QString dump = folder.filePath("scores.dump");
    const int before = answered;
    const int dumped = RunClient(
        "pg_dump", {"--format=custom", "--file=" + dump, QString::fromStdString(database)});
    client.request_stop();
    client.join();
    QCOMPARE(dumped, 0);
    QCOMPARE(service.Terminate(), 0);

    // Put back into a new database, and served from there.
    const std::string restored = server.NewDatabase();
    QCOMPARE(RunClient("pg_restore",
                       {"--no-owner", "--dbname=" + QString::fromStdString(restored), dump}),
             0);
    const auto backedUp = StoredScores(restored);
    const auto all = StoredScores(database);
    QVERIFY(static_cast<int>(backedUp.size()) >= before);
    QVERIFY(std::equal(backedUp.begin(), backedUp.end(), all.begin()));
    ServiceProcess again({"--rate-limit", "0"}, restored);
    QVERIFY2(again.Running(), qPrintable(again.Problem()));
    QCOMPARE(Exchange(again.Port(), ProgramPost(ValidBody("after", 301), 0)).status, 200);
    QVERIFY(OnTable(again, "after"));
    QCOMPARE(StoredScores(restored).size(), backedUp.size() + 1);
}

QTEST_GUILESS_MAIN(TestServicePostgresOperator)
#include "tst_ServicePostgresOperator.moc"
