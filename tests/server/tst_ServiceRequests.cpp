// What the service answers to each kind of request, and what it stores.
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"
#include "TestStore.h"

#include "protocol/SubmissionBody.h"

#include <QRegularExpression>
#include <QTest>

#include <memory>

// Sends hand-written and composed HTTP requests to a running service process, then checks both the
// status that comes back and the rows that end up in its database. The request table runs against
// one shared service with rate limiting turned off, so its rows add to the same store and each is
// judged by what changed since just before it. Tests that depend on an empty table or on a limit
// start a service of their own. Pages are checked by reducing their HTML to plain "nick speed"
// rows. The macro lets std::string serve as a column type for QTest::addColumn and QFETCH.
Q_DECLARE_METATYPE(std::string)

namespace
{

// What the table page shows, row by row: nick and speed as text.
QStringList TableRows(const std::string& page)
{
    // The lazy (.*?) stops at the first closing tags, so one match cannot run on into the next
    // row. The nick is captured as it stands in the HTML, still escaped: a nick "<b>x" comes out
    // as "&lt;b&gt;x", which lets a test see the escaping.
    static const QRegularExpression row(
        R"(<td class="nick"><a href="[^\x22]*">(.*?)</a></td><td class="speed">(\d+)</td>)");
    QStringList rows;
    auto matches = row.globalMatch(QString::fromStdString(page));
    while (matches.hasNext()) {
        const auto match = matches.next();
        rows << match.captured(1) + " " + match.captured(2);
    }
    return rows;
}

// A post with no more headers than it needs.
std::string RawPost(const std::string& target, const std::string& version, const std::string& body)
{
    return "POST " + target + " " + version +
           "\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and that order matters here:
// initTestCase starts the shared service, and stopsCleanOnSigterm ends it.
class TestServiceRequests : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void requests_data();
    void requests();
    void rateLimit();
    void tablePageShowsEachNicksBest();
    void tablePageShowsTheTopHundred();
    void stopsCleanOnSigterm();

private:
    // Shared by requests() and stopsCleanOnSigterm(); its scores pile up from one data row to the
    // next.
    std::unique_ptr<ServiceProcess> service_;
};

void TestServiceRequests::initTestCase()
{
    qInfo("scores in %s", TestingPostgres() ? "PostgreSQL" : "SQLite");
    // A limit of 0 lets the long run of posts in requests() through, where a small limit would
    // answer 429. If the check below fails, Qt Test runs none of the other tests.
    service_ = std::make_unique<ServiceProcess>(QStringList{"--rate-limit", "0"});
    QVERIFY2(service_->Running(), qPrintable(service_->Problem()));
}

void TestServiceRequests::requests_data()
{
    QTest::addColumn<std::string>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::string>("storedNick"); // empty: nothing may be stored
    QTest::addColumn<int>("storedSpeed");
    // The service must be up before the rows are built, which holds because initTestCase runs
    // before any data function.
    const std::uint16_t port = service_->Port();
    const auto post = [port](const std::string& body) { return ProgramPost(body, port); };
    const auto good = [&](const char* name, const std::string& nick, int speed) {
        QTest::newRow(name) << post(ValidBody(nick, speed)) << 200 << nick << speed;
    };
    // The empty nick in the third column tells requests() that the store must not grow.
    const auto bad = [&](const char* name, const std::string& body, int status = 400) {
        QTest::newRow(name) << post(body) << status << std::string() << 0;
    };

    // As the program sends them.
    QTest::newRow("worked example abc at 300")
        << post("op=add&nick=abc&speed=300&time=4D14E24F3") << 200 << std::string("abc") << 300;
    // The blank, &, =, + and % all mean something in a form body, so this nick survives only if it
    // is escaped and unescaped correctly.
    good("blank and form-special bytes", "a b&c=d+e%f", 250);
    // The plain letter d is written \x64 because a hex escape takes in every hex digit after it:
    // \xF3d would be read as one escape.
    good("Windows-1250 letters", "\xA3\xF3\x64\x9F", 444);
    good("15 bytes", "abcdefghijklmno", 999);
    // Speeds 1 and 1000 are the ends of the accepted range; 0 and 1001 are refused further down.
    good("slowest speed", "slow", 1);
    good("fastest speed", "fast", 1000);
    // The letter a is byte 97, the same number as the speed.
    good("key equal to a nick byte", "a", 97);
    // Not abc at 300 again: a repeat of a stored score within a minute is not stored.
    QTest::newRow("fields in another order")
        << post("time=4C14F24E3&speed=301&op=add&nick=abc") << 200 << std::string("abc") << 301;
    QTest::newRow("HTTP/1.1 keep-alive post")
        << RawPost("/morvik/highscores.pl", "HTTP/1.1", ValidBody("kept", 123)) << 200
        << std::string("kept") << 123;

    // Fields.
    bad("empty body", "");
    bad("missing check code", "op=add&nick=abc&speed=300");
    bad("missing op", "nick=abc&speed=300&time=4D14E24F3");
    bad("repeated nick", "op=add&nick=abc&nick=abc&speed=300&time=4D14E24F3");
    bad("unknown field", ValidBody("abc", 300) + "&extra=1");
    // The trailing & leaves a field with nothing in it, which is refused although the fields
    // before it are valid.
    bad("empty field", ValidBody("abc", 300) + "&");
    bad("field without equals sign", "op=add&nick&speed=300&time=");
    bad("op other than add", "op=del&nick=abc&speed=300&time=4D14E24F3");
    // op=show is good in the query of a GET, but not in a posted body.
    bad("op show posted", "op=show&nick=abc&speed=300&time=4D14E24F3");
    // Percent-escapes.
    bad("escape with a non-hex digit", "op=add&nick=%G1bc&speed=300&time=4D14E24F3");
    bad("escape cut short", "op=add&nick=abc%4&speed=300&time=4D14E24F3");
    bad("escape at the very end", "op=add&nick=abc&speed=300&time=4D14E24F3%");
    // Nick.
    bad("empty nick", "op=add&nick=&speed=300&time=");
    bad("16-byte nick", ValidBody("abcdefghijklmnop", 300));
    bad("nick with a tab", ValidBody("a\tb", 300));
    // The explicit length 3 keeps the NUL and the b; built from the literal alone, the string
    // would end after the a.
    bad("nick with a NUL byte", ValidBody(std::string("a\0b", 3), 300));
    bad("nick with DEL", ValidBody("a\x7F", 300));
    // Speed.
    bad("speed 0", ValidBody("abc", 0));
    bad("speed over the maximum", ValidBody("abc", 1001));
    bad("negative speed", ValidBody("abc", -300));
    // This and the next two rows spell 300 in another way and carry the check code that fits 300,
    // so the spelling is all that is wrong. %2B stands for a plus sign, since a bare + in a form
    // means a blank.
    bad("speed with leading zero", "op=add&nick=abc&speed=0300&time=4D14E24F3");
    bad("speed with plus sign", "op=add&nick=abc&speed=%2B300&time=4D14E24F3");
    bad("speed in exponent form", "op=add&nick=abc&speed=3e2&time=4D14E24F3");
    // 4294967596 is 2^32 + 300. A parser that wrapped at 32 bits would get 300, find that the
    // check code fits and store the score.
    bad("speed past 32 bits", "op=add&nick=abc&speed=4294967596&time=4D14E24F3");
    // Check code.
    bad("check code one character short", "op=add&nick=abc&speed=300&time=4D14E24F");
    bad("check code one character long", "op=add&nick=abc&speed=300&time=4D14E24F33");
    bad("check code for another speed", "op=add&nick=abc&speed=301&time=4D14E24F3");
    bad("check code for another nick", "op=add&nick=abd&speed=300&time=4D14E24F3");
    bad("letter where a digit goes", "op=add&nick=abc&speed=300&time=4D14EX4F3");
    bad("lower-case hexadecimal", "op=add&nick=abc&speed=300&time=4d14e24f3");
    // Size.
    bad("body over 4 KiB", "op=add&nick=abc&speed=300&time=4D14E24F3&pad=" + std::string(4100, 'x'),
        413);
    // No body follows, so the 413 has to come from the stated length alone.
    QTest::newRow("Content-Length over 4 KiB")
        << std::string("POST /morvik/highscores.pl HTTP/1.0\r\nContent-Length: 100000\r\n\r\n")
        << 413 << std::string() << 0;
    QTest::newRow("head over 8 KiB")
        << ("GET / HTTP/1.1\r\nHost: x\r\nX-Padding: " + std::string(9000, 'x') + "\r\n\r\n") << 431
        << std::string() << 0;
    QTest::newRow("not HTTP") << std::string("HELLO THERE\r\n\r\n") << 400 << std::string() << 0;

    // Methods and paths.
    QTest::newRow("table page") << SimpleRequest("GET", "/morvik/highscores.pl?op=show") << 200
                                << std::string() << 0;
    QTest::newRow("script without op")
        << SimpleRequest("GET", "/morvik/highscores.pl") << 400 << std::string() << 0;
    QTest::newRow("script with another op")
        << SimpleRequest("GET", "/morvik/highscores.pl?op=add") << 400 << std::string() << 0;
    QTest::newRow("home page") << SimpleRequest("GET", "/") << 200 << std::string() << 0;
    QTest::newRow("home page ?morvik")
        << SimpleRequest("GET", "/?morvik") << 200 << std::string() << 0;
    QTest::newRow("PUT to the script")
        << SimpleRequest("PUT", "/morvik/highscores.pl") << 405 << std::string() << 0;
    QTest::newRow("POST to the home page")
        << SimpleRequest("POST", "/") << 405 << std::string() << 0;
    QTest::newRow("unknown path") << SimpleRequest("GET", "/morvik/") << 404 << std::string() << 0;
    QTest::newRow("score posted to another path")
        << ("POST /highscores.pl HTTP/1.0\r\nContent-Length: 40\r\n\r\n" +
            ValidBody("elsewhere", 200))
        << 404 << std::string() << 0;
}

void TestServiceRequests::requests()
{
    QFETCH(std::string, request);
    QFETCH(int, status);
    QFETCH(std::string, storedNick);
    QFETCH(int, storedSpeed);

    // Taken just before the request, since earlier rows have already stored scores in the same
    // database.
    const auto before = StoredScores(service_->Database());
    const HttpAnswer answer = Exchange(service_->Port(), request);
    QVERIFY2(answer.status != 0, answer.error.c_str());
    QCOMPARE(answer.status, status);
    // Every answer but the table and home pages is one line of text.
    if (answer.body.find("<html") == std::string::npos) {
        // This check has to come first: for an empty body find() gives npos and size() - 1 wraps
        // round to the same value, so the comparison below would pass.
        QVERIFY(!answer.body.empty());
        QCOMPARE(answer.body.find('\n'), answer.body.size() - 1);
    }

    auto after = StoredScores(service_->Database());
    // Covers refusals and also pages read with a 200: neither may add a score.
    if (storedNick.empty()) {
        QCOMPARE(after.size(), before.size());
        return;
    }
    // A failed QCOMPARE leaves the function, so back() is reached only when there is at least one
    // score.
    QCOMPARE(after.size(), before.size() + 1);
    QCOMPARE(after.back().first, storedNick);
    QCOMPARE(after.back().second, storedSpeed);
}

void TestServiceRequests::rateLimit()
{
    ServiceProcess limited({"--rate-limit", "3"});
    QVERIFY2(limited.Running(), qPrintable(limited.Problem()));
    // Speeds 100, 101 and 102 differ, as does the 200 sent after them, so none is a repeat of a
    // stored score and the fourth post is refused by the limit alone.
    for (int i = 0; i < 3; ++i)
        QCOMPARE(Exchange(limited.Port(), ProgramPost(ValidBody("rate", 100 + i), 0)).status, 200);
    const HttpAnswer refused = Exchange(limited.Port(), ProgramPost(ValidBody("rate", 200), 0));
    QCOMPARE(refused.status, 429);
    QCOMPARE(StoredScores(limited.Database()).size(), std::size_t(3));
    // Reading the table is not limited.
    QCOMPARE(Exchange(limited.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).status,
             200);
}

void TestServiceRequests::tablePageShowsEachNicksBest()
{
    ServiceProcess fresh({"--rate-limit", "0"});
    QVERIFY2(fresh.Running(), qPrintable(fresh.Problem()));
    QCOMPARE(
        TableRows(
            Exchange(fresh.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body),
        QStringList());
    // "first" has its best speed in the middle, so showing either its earliest or its latest score
    // would fail. The last nick already looks escaped; its & must be escaped again, giving
    // "a&amp;amp;", for a browser to show what was typed.
    const std::pair<std::string, int> posts[] = {
        {"slowpoke", 120},
        {"first", 300},
        {"first", 500},
        {"first", 400},
        {"tied", 500},
        {"<b>x", 250},
        {"\xA3\xF3\x64\x9F", 260},
        {"a&amp;", 130},
    };
    for (const auto& [nick, speed] : posts)
        QCOMPARE(Exchange(fresh.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);

    const HttpAnswer page =
        Exchange(fresh.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show"));
    QCOMPARE(page.status, 200);
    // "first" reached 500 before "tied" did, so it ranks above it.
    QCOMPARE(TableRows(page.body),
             QStringList({"first 500", "tied 500", u"Łódź 260"_qs, "&lt;b&gt;x 250",
                          "a&amp;amp; 130", "slowpoke 120"}));
    QVERIFY(page.body.find("<b>x") == std::string::npos);
}

void TestServiceRequests::tablePageShowsTheTopHundred()
{
    ServiceProcess fresh({"--rate-limit", "0"});
    QVERIFY2(fresh.Running(), qPrintable(fresh.Problem()));
    // Nick n1 gets speed 1 and so on up to n105. With 105 nicks for 100 rows the five slowest, n1
    // to n5, fall off and n6 is last.
    for (int i = 1; i <= 105; ++i)
        QCOMPARE(
            Exchange(fresh.Port(), ProgramPost(ValidBody("n" + std::to_string(i), i), 0)).status,
            200);
    const QStringList rows = TableRows(
        Exchange(fresh.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body);
    QCOMPARE(rows.size(), 100);
    QCOMPARE(rows.first(), "n105 105");
    QCOMPARE(rows.last(), "n6 6");

    // Once it is full, a score shows only when it beats the last row, and
    // then at once; a tie goes to the earlier score.
    const struct {
        const char* nick;
        int speed;
        const char* lastRow;
    } later[] = {
        {"slow", 3, "n6 6"},   // too slow
        {"tied", 6, "n6 6"},   // as fast as the last row, but later
        {"n1", 50, "n7 7"},    // a nick below the table climbs into it
        {"edge", 8, "edge 8"}, // after n8, which reached 8 first
        {"late", 8, "edge 8"}, // as fast as the new last row, but later
    };
    // The entries build on each other, so their order matters. When n1 rises to 50, n6 drops out
    // and n7 is last; edge at 8 then pushes out n7 and stands below n8. That leaves n8 to n105, n1
    // and edge: 98 + 2 = 100 rows.
    for (const auto& [nick, speed, lastRow] : later) {
        QCOMPARE(Exchange(fresh.Port(), ProgramPost(ValidBody(nick, speed), 0)).status, 200);
        const QStringList now = TableRows(
            Exchange(fresh.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body);
        QCOMPARE(now.size(), 100);
        QCOMPARE(now.last(), lastRow);
    }
    // The last row alone shows only that n6 was pushed out; this confirms that n1 is listed with
    // its new speed, not its old 1.
    QVERIFY(TableRows(
                Exchange(fresh.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body)
                .contains("n1 50"));
}

void TestServiceRequests::stopsCleanOnSigterm()
{
    // This ends the shared service, so a test that uses service_ has to be declared before this
    // one.
    QCOMPARE(service_->Terminate(), 0);
    QVERIFY(service_->Log().contains("stopped"));
}

QTEST_GUILESS_MAIN(TestServiceRequests)
#include "tst_ServiceRequests.moc"
