// What --db takes as a PostgreSQL URI, checked before anything connects: a
// URI libpq cannot parse is refused with a reason that never quotes it, since
// it may hold a password.
#include "server/service/Options.h"
#include "server/store/PostgresUri.h"

#include <QTest>

#include <string>
#include <variant>

// Takes each database text through two stages: first the checks on the URI itself, then
// ParseOptions with the text as the value of --db. The scheme decides whether the URI check
// applies at all; a text without a PostgreSQL scheme goes through as an SQLite path. A refused URI
// must come back as one fixed message.
class TestPostgresUri : public QObject
{
    Q_OBJECT

private slots:
    void checked_data();
    void checked();
};

void TestPostgresUri::checked_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<bool>("postgres"); // names a PostgreSQL database, not an SQLite file
    QTest::addColumn<bool>("valid");
    QTest::newRow("full") << "postgresql://quelvarin@db.example:5433/scores" << true << true;
    QTest::newRow("short scheme") << "postgres:///scores" << true << true;
    QTest::newRow("settings") << "postgresql://h/scores?sslmode=require&connect_timeout=9" << true
                              << true;
    QTest::newRow("several hosts") << "postgresql://a:5432,b:5433/scores" << true << true;
    QTest::newRow("unknown setting")
        << "postgresql://u:secret@h/scores?colour=red" << true << false;
    QTest::newRow("bad escape") << "postgresql://u:secret%zz@h/scores" << true << false;
    QTest::newRow("open IPv6 bracket") << "postgresql://u:secret@[::1/scores" << true << false;
    // The scheme counts only at the start of the text, so this remains a file path.
    QTest::newRow("SQLite path") << "/var/lib/quelvarin/postgresql://x" << false << true;
    // Any other scheme is taken for a file name too, hence valid although not PostgreSQL.
    QTest::newRow("other scheme") << "mysql://u:secret@h/scores" << false << true;
}

void TestPostgresUri::checked()
{
    QFETCH(QString, database);
    QFETCH(bool, postgres);
    QFETCH(bool, valid);
    const std::string uri = database.toStdString();
    QCOMPARE(IsPostgresUri(uri), postgres);
    // For an SQLite path the validity of a URI means nothing, so it is not asked.
    if (postgres)
        QCOMPARE(IsValidPostgresUri(uri), valid);

    // The array borrows the characters of `uri`, which must outlive the parsing.
    const char* const argv[] = {"quelvarin-highscores", "--db", uri.c_str()};
    const auto parsed = ParseOptions(3, argv);
    if (valid) {
        QVERIFY(std::holds_alternative<Options>(parsed));
        QCOMPARE(std::get<Options>(parsed).database, uri);
    } else {
        QVERIFY(std::holds_alternative<std::string>(parsed));
        // Compared whole, not by a word it holds: "secret" from the rows above could not slip into
        // the message unnoticed.
        QCOMPARE(std::get<std::string>(parsed),
                 std::string("--db: not a valid PostgreSQL connection URI"));
    }
}

QTEST_GUILESS_MAIN(TestPostgresUri)
#include "tst_PostgresUri.moc"
