// Moderation while instances run: the --hide-* commands, and changes made by
// hand in SQL, reach the table of every instance sharing the database.
#include "HttpExchange.h"
#include "PostgresSession.h"
#include "ServiceProcess.h"
#include "StoredScores.h"
#include "TestStore.h"

#include <SQLiteCpp/Database.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <string>

namespace
{

// Within this of a command's exit, every instance's table shows its change.
constexpr int Within = 2000;

struct CommandResult {
    int exitCode = -1;
    QString out;
    QString err;
};

CommandResult Moderate(const std::string& database, const QStringList& command)
{
    QProcess process;
    process.start(QStringLiteral(QUELVARIN_HIGHSCORES_BIN),
                  QStringList{"--db", QString::fromStdString(database)} + command);
    CommandResult result;
    if (!process.waitForFinished(20000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The speed of `nick` (UTF-8, as the page shows it) on the table, 0 when it is not there.
int SpeedOnTable(const ServiceProcess& service, const std::string& nick)
{
    const std::string page =
        Exchange(service.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body;
    const std::string cell = "\">" + nick + "</a></td><td class=\"speed\">";
    const std::size_t at = page.find(cell);
    return at == std::string::npos ? 0 : std::atoi(page.c_str() + at + cell.size());
}

bool OnBoth(const ServiceProcess& a, const ServiceProcess& b, const std::string& nick, int speed)
{
    return SpeedOnTable(a, nick) == speed && SpeedOnTable(b, nick) == speed;
}

// Runs SQL on the database behind the services' backs.
bool RunSql(const std::string& database, const std::string& sql)
{
    if (TestingPostgres())
        return PostgresSession(database).Run(sql);
    SQLite::Database db(database, SQLite::OPEN_READWRITE);
    db.setBusyTimeout(5000);
    db.exec(sql);
    return true;
}

// The ID of the score of `speed` in a --list-scores listing.
QString IdOf(const QString& listing, int speed)
{
    const QRegularExpression row(QString(R"(^\s*(\d+)\s+%1\s)").arg(speed),
                                 QRegularExpression::MultilineOption);
    return row.match(listing).captured(1);
}

} // namespace

class TestServiceModeration : public QObject
{
    Q_OBJECT

private slots:
    void hidesAndShowsOnEveryInstance();
    void sqlByHandShowsOnEveryInstance();
    void refusesWhatItCannotDo_data();
    void refusesWhatItCannotDo();
};

void TestServiceModeration::hidesAndShowsOnEveryInstance()
{
    ServiceProcess a({"--rate-limit", "0"});
    QVERIFY2(a.Running(), qPrintable(a.Problem()));
    ServiceProcess b({"--rate-limit", "0"}, a.Database());
    QVERIFY2(b.Running(), qPrintable(b.Problem()));
    const std::string lukasz = "\xA3ukasz"; // Windows-1250, as the program posts it
    for (const auto& [nick, speed] : {std::pair<std::string, int>{lukasz, 500},
                                      {lukasz, 400},
                                      {"forger", 999},
                                      {"forger", 310},
                                      {"keeper", 300}})
        QCOMPARE(Exchange(a.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "Łukasz", 500), Within);

    // Typed as the operator types it: UTF-8, with the blanks the program trims.
    CommandResult result = Moderate(a.Database(), {"--hide-nick", " Łukasz "});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("hid 2 score(s) of \"Łukasz\""), qPrintable(result.out));
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "Łukasz", 0), Within);
    QCOMPARE(StoredScores(a.Database()).size(), std::size_t(5)); // the rows stay
    // A later score of a hidden nick is stored hidden.
    QCOMPARE(Exchange(b.Port(), ProgramPost(ValidBody(lukasz, 600), 0)).status, 200);
    QCOMPARE(SpeedOnTable(b, "Łukasz"), 0);
    result = Moderate(a.Database(), {"--hide-nick", "Łukasz"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("nothing changed"), qPrintable(result.out));

    // One forged score: its ID from the listing, then hidden; the nick's next best shows.
    result = Moderate(a.Database(), {"--list-scores", "forger"});
    QCOMPARE(result.exitCode, 0);
    const QString forged = IdOf(result.out, 999);
    QVERIFY2(!forged.isEmpty(), qPrintable(result.out));
    result = Moderate(a.Database(), {"--hide-score", forged});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("hidden (the score)"), qPrintable(result.out));
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "forger", 310), Within);

    result = Moderate(a.Database(), {"--list-hidden"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("hidden nicks: 1\n  \"Łukasz\""), qPrintable(result.out));
    QVERIFY2(result.out.contains("scores hidden one by one: 1"), qPrintable(result.out));
    QVERIFY2(!IdOf(result.out, 999).isEmpty(), qPrintable(result.out));

    // Shown again, with the score posted while it was hidden.
    result = Moderate(a.Database(), {"--unhide-nick", "Łukasz"});
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.out.contains("showing 3 score(s)"), qPrintable(result.out));
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "Łukasz", 600), Within);
    result = Moderate(a.Database(), {"--unhide-score", forged});
    QCOMPARE(result.exitCode, 0);
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "forger", 999), Within);
    QCOMPARE(OnBoth(a, b, "keeper", 300), true);
}

void TestServiceModeration::sqlByHandShowsOnEveryInstance()
{
    ServiceProcess a({"--rate-limit", "0"});
    QVERIFY2(a.Running(), qPrintable(a.Problem()));
    ServiceProcess b({"--rate-limit", "0"}, a.Database());
    QVERIFY2(b.Running(), qPrintable(b.Problem()));
    for (const auto& [nick, speed] :
         {std::pair<std::string, int>{"gone", 301}, {"gone", 201}, {"moved", 302}})
        QCOMPARE(Exchange(a.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "gone", 301), Within);

    // A nick's best deleted: its next best takes its place.
    QVERIFY(RunSql(a.Database(), "DELETE FROM scores WHERE speed = 301"));
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "gone", 201), Within);
    QVERIFY(RunSql(a.Database(), "UPDATE scores SET speed = 777 WHERE speed = 302"));
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "moved", 777), Within);
    QVERIFY(RunSql(a.Database(), "DELETE FROM scores WHERE speed = 201"));
    QTRY_VERIFY_WITH_TIMEOUT(OnBoth(a, b, "gone", 0), Within);
}

void TestServiceModeration::refusesWhatItCannotDo_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such score")
        << QStringList{"--hide-score", "999999"} << 1 << "there is no score 999999";
    QTest::newRow("not an ID") << QStringList{"--unhide-score", "abc"} << 2
                               << "needs the ID of a score";
    QTest::newRow("a nick outside Windows-1250")
        << QStringList{"--hide-nick", "日本"} << 2 << "not in Windows-1250";
    QTest::newRow("a blank nick") << QStringList{"--list-scores", "  "} << 2 << "empty";
    QTest::newRow("not hidden") << QStringList{"--unhide-nick", "keeper"} << 1
                                << "\"keeper\" is not hidden";
    QTest::newRow("no database there")
        << QStringList{"--db", "/nonexistent/scores.sqlite", "--list-hidden"} << 1
        << "there is no score database at /nonexistent/scores.sqlite";
    QTest::newRow("two commands")
        << QStringList{"--list-hidden", "--hide-nick", "x"} << 2
        << "give one of the commands (moderation, --check, --backup) at a time";
}

void TestServiceModeration::refusesWhatItCannotDo()
{
    QFETCH(QStringList, command);
    QFETCH(int, exitCode);
    QFETCH(QString, reason);
    ServiceProcess service;
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("keeper", 300), 0)).status, 200);
    const CommandResult result = Moderate(service.Database(), command);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.err.contains(reason), qPrintable(result.err));
    QVERIFY(result.out.isEmpty());
    QCOMPARE(SpeedOnTable(service, "keeper"), 300);
}

QTEST_GUILESS_MAIN(TestServiceModeration)
#include "tst_ServiceModeration.moc"
