// The boards, nick pages and their data through the real service: what a
// browser, a proxy and a script reading the JSON get, on SQLite or (with
// QUELVARIN_TEST_STORE=postgres) PostgreSQL, and what a stalled database
// leaves of the nick pages.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "TestStore.h"

#include "protocol/Win1250.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <SQLiteCpp/Database.h>
#include <zlib.h>

#include <map>
#include <thread>

namespace net = boost::asio;

namespace
{

// The path the board and nick page requests share; a test adds its own query string, beginning
// with "?".
const std::string Script = "/morvik/highscores.pl";

// One answer, its head split into fields (names in lower case).
struct Answer {
    // Stays 0 until Get has parsed a status line.
    int status = 0;
    // Filled from the head by Get. A field that comes twice keeps its last value.
    std::map<std::string, std::string> fields;
    std::string body;
};

// Sends one GET on a connection of its own and splits the raw answer at the first blank line. The
// body is taken as it came, still compressed if the service compressed it. `extraFields` is pasted
// in just before the closing blank line, so each field in it must end with its own \r\n.
Answer Get(std::uint16_t port, const std::string& target, const std::string& extraFields = {})
{
    net::io_context io;
    auto socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", port);
    const std::string raw =
        RawExchange(socket, "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" +
                                extraFields + "\r\n");
    Answer answer;
    answer.status = StatusOf(raw);
    const std::size_t headEnd = raw.find("\r\n\r\n");
    // Without a blank line there is no complete head: the caller gets the status, with no fields
    // and no body.
    if (headEnd == std::string::npos)
        return answer;
    answer.body = raw.substr(headEnd + 4);
    // Skips the status line. For "HTTP/1.1 200 OK\r\nETag: x\r\n\r\n" the first field starts at 17
    // and headEnd is 24; the line break found at 24 ends that field, `line` becomes 26 and the
    // loop stops.
    std::size_t line = raw.find("\r\n") + 2;
    while (line < headEnd) {
        const std::size_t end = raw.find("\r\n", line);
        const std::string field = raw.substr(line, end - line);
        const std::size_t colon = field.find(':');
        std::string name = field.substr(0, colon);
        // The cast to unsigned char is needed because tolower is undefined for negative values,
        // which a plain char may hold.
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        answer.fields[name] = field.substr(field.find_first_not_of(' ', colon + 1));
        line = end + 2;
    }
    return answer;
}

// Unpacks a whole gzip body in one call. An answer that is damaged, cut short or larger than the 1
// MiB buffer gives an empty string, which then fails the comparison with the plain page.
std::string Gunzip(const std::string& compressed)
{
    z_stream stream{};
    // 15 is the largest window, 32 KiB; the added 16 makes zlib accept a gzip header and trailer
    // instead of its own format.
    if (inflateInit2(&stream, 15 + 16) != Z_OK)
        return {};
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    // Z_FINISH asks for everything at once, so Z_STREAM_END comes back only if the stream ended
    // within the buffer and its checksum agreed.
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : std::string();
}

// Turns the nick into Windows-1250 bytes before posting it, so the tests can write nicks in UTF-8.
// A check that fails in here marks the running test as failed but returns only from this function,
// not from the test that called it.
void Post(const ServiceProcess& service, const char* utf8Nick, int speed)
{
    const auto nick = Win1250FromUtf8(utf8Nick);
    QVERIFY(nick);
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody(*nick, speed), 0)).status, 200);
}

// Whether the JSON in `text` is valid by the schema docs/NAME.schema.json,
// checked by python3-jsonschema; the reason when it is not.
QString SchemaProblem(const std::string& text, const char* name)
{
    // The folder and the answer in it are removed on return, after Python has finished with them.
    QTemporaryDir folder;
    QFile file(folder.filePath("answer.json"));
    if (!file.open(QIODevice::WriteOnly))
        return "cannot write the answer";
    file.write(QByteArray::fromStdString(text));
    // Closing writes out what is still buffered; Python opens the file by name and must find all
    // of it.
    file.close();
    QProcess python;
    // With -c the first argument after the program text is sys.argv[1], the schema, and the next
    // is the answer. An answer that breaks the schema raises an exception that nobody catches, so
    // Python exits with a code other than 0 and a traceback.
    python.start(
        "python3",
        {"-c",
         "import json, sys, jsonschema\n"
         "schema = json.load(open(sys.argv[1]))\n"
         "jsonschema.Draft202012Validator(schema).validate(json.load(open(sys.argv[2])))\n",
         QString(QUELVARIN_SOURCE_DIR "/docs/%1.schema.json").arg(name), file.fileName()});
    // The traceback on standard error becomes the reason the caller prints; an empty string means
    // valid.
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QString::fromUtf8(python.readAllStandardError());
    return {};
}

// Tries the import in a process of its own. A missing module makes Python exit with an error, and
// a missing python3 makes waitForFinished return false, so both give false.
bool HasJsonSchema()
{
    QProcess python;
    python.start("python3", {"-c", "import jsonschema"});
    return python.waitForFinished(30000) && python.exitCode() == 0;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot ending in _data first, to
// get the rows for the test of the same name. Each test starts its own service and posts its own
// scores, so none depends on what another left behind.
class TestServiceBoards : public QObject
{
    Q_OBJECT

private slots:
    void boardsAndNickPagesOfPolishAndCzechNicks();
    void boardsArePagedByHundred();
    void webConventionsOnEveryAnswer_data();
    void webConventionsOnEveryAnswer();
    void conditionalGetsAndGzip();
    void jsonMatchesItsSchema();
    void nickPagesWhileTheDatabaseStalls();
};

void TestServiceBoards::boardsAndNickPagesOfPolishAndCzechNicks()
{
    // The tests post many scores in quick succession from one address and expect 200 for each,
    // hence the rate limit argument.
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    Post(service, "Gżegżółka", 300);
    Post(service, "Řeřicha ťuk", 350);
    Post(service, "Gżegżółka", 410);
    Post(service, "Gżegżółka", 200);

    // The empty string asks for the table without a period. All the scores were posted just now,
    // so each of the five boards must show the same two best ones.
    for (const char* period : {"", "&period=day", "&period=week", "&period=month", "&period=all"}) {
        const Answer board = Get(service.Port(), Script + "?op=show" + period);
        QCOMPARE(board.status, 200);
        const QString page = QString::fromStdString(board.body);
        // The best of each, fastest first, each nick a link to its page.
        const int polish = page.indexOf(
            u"nick=G%C5%BCeg%C5%BC%C3%B3%C5%82ka\">Gżegżółka</a></td><td class=\"speed\">410<"_qs);
        const int czech = page.indexOf(
            u"nick=%C5%98e%C5%99icha+%C5%A5uk\">Řeřicha ťuk</a></td><td class=\"speed\">350<"_qs);
        // indexOf gives -1 for a missing row, so the two comparisons prove both that the rows are
        // there and that 410 comes before 350. The 200 posted last must not have replaced the 410.
        QVERIFY2(polish > 0 && czech > polish, period);
        // Digits per hour are the speed times 60: 410 * 60 = 24,600.
        QVERIFY(page.contains(R"(<td class="hour">24,600</td>)"));
    }

    // A browser's search form sends UTF-8, a space as + (a link may have %20).
    for (const std::string nick : {"%C5%98e%C5%99icha+%C5%A5uk", "%C5%98e%C5%99icha%20%C5%A5uk"}) {
        const Answer page = Get(service.Port(), Script + "?op=show&nick=" + nick);
        QCOMPARE(page.status, 200);
        QVERIFY(QString::fromStdString(page.body).contains(u"</span> Řeřicha ťuk</h1>"_qs));
    }
    const QString polish = QString::fromStdString(
        Get(service.Port(), Script + "?op=show&nick=G%C5%BCeg%C5%BC%C3%B3%C5%82ka").body);
    QVERIFY(polish.contains("Best speed 410 dpm (24,600 keystrokes per hour)"));
    // One of the two players is slower, and the nick itself counts in the total: 1 of 2 is 50 %.
    QVERIFY(polish.contains("faster than 50 % of all players"));
    QVERIFY(polish.contains(R"(<td class="rank">1 of 2</td><td class="speed">410</td>)"));
    // The list holds the slower scores too: 300, 410 and 200.
    QVERIFY(polish.contains("Every score (3)"));
    QVERIFY(
        polish.contains(u"<title id=\"progress-title\">Speed of Gżegżółka over time</title>"_qs));

    // Its page is refreshed when the nick posts again.
    Post(service, "Gżegżółka", 420);
    // The page was already read above with three scores, so an answer kept from then would still
    // show 3 and 410 here.
    const QString again = QString::fromStdString(
        Get(service.Port(), Script + "?op=show&nick=G%C5%BCeg%C5%BC%C3%B3%C5%82ka").body);
    QVERIFY(again.contains("Every score (4)"));
    QVERIFY(again.contains("Best speed 420 dpm"));

    // A past period is read when first asked for; one to come has no board yet.
    const Answer past = Get(service.Port(), Script + "?op=show&period=week&date=2001-02-03");
    // An empty past period is still a page with status 200. 2001 began on a Monday, so week 5 runs
    // from 29 January to 4 February and holds the 3rd.
    QCOMPARE(past.status, 200);
    QVERIFY(past.body.find("No scores in this period yet.") != std::string::npos);
    QVERIFY(past.body.find("Week 5 of 2001") != std::string::npos);
    QCOMPARE(Get(service.Port(), Script + "?op=show&period=day&date=2999-01-01").status, 404);

    // An unknown nick gets a full page with the search form, not just a line of text, so that the
    // reader can try again.
    const Answer unknown = Get(service.Port(), Script + "?op=show&nick=nikt");
    QCOMPARE(unknown.status, 404);
    QVERIFY(unknown.body.find("<h1>No such nick</h1>") != std::string::npos);
    QVERIFY(unknown.body.find("role=\"search\"") != std::string::npos);
    // One who posts after being looked for is found.
    Post(service, "nikt", 100);
    // The 404 given a moment ago must not be remembered for this nick.
    QCOMPARE(Get(service.Port(), Script + "?op=show&nick=nikt").status, 200);

    for (const std::string bad : {"&nick=%E9", "&nick=a+", "&period=year", "&page=0", "&format=xml",
                                  "&period=day&period=week", "&date=2027-01-01"}) {
        // In turn: a byte that is not UTF-8, a nick ending in a space, an unknown period, page 0,
        // an unknown format, a parameter given twice, and a date without a period.
        Answer refused = Get(service.Port(), Script + "?op=show" + bad);
        QCOMPARE(refused.status, 400);
        QCOMPARE(refused.fields["cache-control"], std::string("no-store"));
        // The refusal is one line of plain text, so it holds exactly one line feed.
        QCOMPARE(std::count(refused.body.begin(), refused.body.end(), '\n'), 1);
    }
}

void TestServiceBoards::boardsArePagedByHundred()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // n0 to n149 get speeds 100 to 249, all different, so rank r belongs to n(150 - r): rank 1 is
    // n149 and rank 101 is n49 with 149. The nicks are ASCII and need no conversion to
    // Windows-1250.
    for (int i = 0; i < 150; ++i)
        QCOMPARE(
            Exchange(service.Port(), ProgramPost(ValidBody("n" + std::to_string(i), 100 + i), 0))
                .status,
            200);
    const Answer first = Get(service.Port(), Script + "?op=show&period=day");
    const Answer second = Get(service.Port(), Script + "?op=show&period=day&page=2");
    QCOMPARE(first.status, 200);
    QCOMPARE(second.status, 200);
    QVERIFY(first.body.find(R"(<td class="rank">100</td>)") != std::string::npos);
    // Together with the check above this fixes the page's end at exactly 100 rows.
    QVERIFY(first.body.find(R"(<td class="rank">101</td>)") == std::string::npos);
    QVERIFY(
        second.body.find(
            R"(<td class="rank">101</td><td class="nick"><a href="/morvik/highscores.pl?op=show&amp;nick=n49">n49</a>)") !=
        std::string::npos);
    QVERIFY(second.body.find("Page 2 of 2") != std::string::npos);
    // 150 rows fill two pages; a page past the last is not found, rather than empty.
    QCOMPARE(Get(service.Port(), Script + "?op=show&period=day&page=3").status, 404);

    const QJsonObject json =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(
                Get(service.Port(), Script + "?op=show&page=2&format=json").body))
            .object();
    QCOMPARE(json["pages"].toInt(), 2);
    // The second page holds what is left, 150 - 100 = 50 rows, and its ranks go on from the first
    // page instead of starting again at 1.
    QCOMPARE(json["rows"].toArray().size(), 50);
    QCOMPARE(json["rows"].toArray()[0].toObject()["rank"].toInt(), 101);
    QCOMPARE(json["rows"].toArray()[0].toObject()["digitsPerHour"].toInt(), 149 * 60);
}

// The expected status also picks which caching rules the test checks: those for pages that may be
// kept, or those for errors.
void TestServiceBoards::webConventionsOnEveryAnswer_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("status");
    QTest::newRow("table") << "/morvik/highscores.pl?op=show" << 200;
    QTest::newRow("day board as JSON")
        << "/morvik/highscores.pl?op=show&period=day&format=json" << 200;
    QTest::newRow("feed") << "/morvik/highscores.pl?op=feed" << 200;
    QTest::newRow("home") << "/" << 200;
    QTest::newRow("unknown nick") << "/morvik/highscores.pl?op=show&nick=nobody" << 404;
    QTest::newRow("bad query") << "/morvik/highscores.pl?op=list" << 400;
    QTest::newRow("no such path") << "/nothing" << 404;
}

void TestServiceBoards::webConventionsOnEveryAnswer()
{
    QFETCH(QString, target);
    QFETCH(int, status);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    Post(service, "abc", 300);
    // Not const, because operator[] on the map inserts what it does not find. A missing field thus
    // reads as an empty string and fails its comparison.
    Answer answer = Get(service.Port(), target.toStdString());
    QCOMPARE(answer.status, status);
    // The form HTTP dates take, such as "Sat, 03 Feb 2001 04:05:06 GMT".
    QVERIFY(QRegularExpression(R"(^\w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d GMT$)")
                .match(QString::fromStdString(answer.fields["date"]))
                .hasMatch());
    QCOMPARE(answer.fields["x-content-type-options"], std::string("nosniff"));
    QCOMPARE(answer.fields["referrer-policy"], std::string("no-referrer"));
    const std::string policy = answer.fields["content-security-policy"];
    QVERIFY2(policy.starts_with("default-src 'none'; style-src 'sha256-"), policy.c_str());
    // frame-ancestors does not fall back to default-src, so it has to be named in the policy
    // itself.
    QVERIFY(policy.find("frame-ancestors 'none'") != std::string::npos);
    QVERIFY(policy.find("script-src") == std::string::npos); // none, by default-src
    if (status == 200) {
        // A browser must ask again each time, while a shared proxy may answer from its copy for
        // one second.
        QCOMPARE(answer.fields["cache-control"], std::string("public, max-age=0, s-maxage=1"));
        // A leading quote means a strong tag; a weak one would begin with W/.
        QVERIFY(answer.fields["etag"].starts_with('"'));
    } else {
        // An error may soon be out of date, as when an unknown nick posts its first score, so no
        // cache may keep it.
        QCOMPARE(answer.fields["cache-control"], std::string("no-store"));
        QVERIFY(!answer.fields.contains("etag"));
    }
}

void TestServiceBoards::conditionalGetsAndGzip()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    Post(service, "abc", 300);
    const std::string board = Script + "?op=show&period=week";
    // Asked for without Accept-Encoding: its body and tag are what the later answers are compared
    // with.
    Answer plain = Get(service.Port(), board);
    const std::string etag = plain.fields["etag"];
    const std::string lastModified = plain.fields["last-modified"];
    QVERIFY(!etag.empty() && !lastModified.empty());
    // Tells caches that the answer depends on this request field, even when it was sent
    // uncompressed.
    QCOMPARE(plain.fields["vary"], std::string("Accept-Encoding"));

    // The same page again: not sent again.
    for (const std::string& condition :
         {"If-None-Match: " + etag, "If-None-Match: \"other\", W/" + etag,
          "If-Modified-Since: " + lastModified}) {
        Answer again = Get(service.Port(), board, condition + "\r\n");
        // The second condition has the tag in a list and marked weak; If-None-Match compares tags
        // without regard to W/, so it still matches.
        QCOMPARE(again.status, 304);
        QVERIFY(again.body.empty());
        QCOMPARE(again.fields["etag"], etag);
    }
    QCOMPARE(Get(service.Port(), board, "If-None-Match: \"other\"\r\n").status, 200);
    // If-None-Match decides when both are there.
    QCOMPARE(Get(service.Port(), board,
                 "If-None-Match: \"other\"\r\nIf-Modified-Since: " + lastModified + "\r\n")
                 .status,
             200);

    // Compressed for a client that takes it, with a tag of its own.
    Answer gzipped = Get(service.Port(), board, "Accept-Encoding: gzip, deflate, br\r\n");
    QCOMPARE(gzipped.fields["content-encoding"], std::string("gzip"));
    QVERIFY(gzipped.body.size() < plain.body.size());
    QCOMPARE(Gunzip(gzipped.body), plain.body);
    // The compressed bytes differ from the plain ones, and a strong tag stands for exact bytes, so
    // the two forms cannot share one.
    QVERIFY(gzipped.fields["etag"] != etag);
    QCOMPARE(Get(service.Port(), board,
                 "Accept-Encoding: gzip\r\nIf-None-Match: " + gzipped.fields["etag"] + "\r\n")
                 .status,
             304);
    // q=0 means the client does not accept that coding, so finding the word gzip in the field is
    // not enough to compress.
    Answer refused = Get(service.Port(), board, "Accept-Encoding: gzip;q=0, identity\r\n");
    QVERIFY(!refused.fields.contains("content-encoding"));
    QCOMPARE(refused.body, plain.body);

    // A new score changes the page, and its tag.
    Post(service, "abd", 301);
    // The old tag no longer matches, so the whole page must be sent instead of a 304.
    Answer changed = Get(service.Port(), board, "If-None-Match: " + etag + "\r\n");
    QCOMPARE(changed.status, 200);
    QVERIFY(changed.fields["etag"] != etag);
}

void TestServiceBoards::jsonMatchesItsSchema()
{
    if (!HasJsonSchema())
        QSKIP("python3-jsonschema is not installed (test.sh installs it)");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    Post(service, "Żaba", 300);
    Post(service, "Żaba", 280);
    // A quote and a backslash both have to be escaped in JSON; left as they are, the answer would
    // not even parse.
    Post(service, "ab\"c\\", 200);
    for (const std::string query : {"?op=show&format=json", "?op=show&period=day&format=json",
                                    "?op=show&period=month&format=json"}) {
        Answer board = Get(service.Port(), Script + query);
        QCOMPARE(board.fields["content-type"], std::string("application/json"));
        const QString problem = SchemaProblem(board.body, "board");
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
    const Answer nick = Get(service.Port(), Script + "?op=show&nick=%C5%BBaba&format=json");
    const QString problem = SchemaProblem(nick.body, "nick");
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(nick.body)).object();
    QCOMPARE(json["nick"].toString(), u"Żaba"_qs);
    // Both scores are there, the slower 280 included, where a board shows just the best.
    QCOMPARE(json["scores"].toArray().size(), 2);
}

void TestServiceBoards::nickPagesWhileTheDatabaseStalls()
{
    if (TestingPostgres())
        QSKIP("tst_ServicePostgres stalls a PostgreSQL server");
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    Post(service, "cached", 300);
    Post(service, "uncached", 200);
    // Has the service read this nick's scores before the stall. The nick "uncached" is
    // deliberately not asked for until the lock is held.
    QCOMPARE(Get(service.Port(), Script + "?op=show&nick=cached").status, 200);

    // Another process holds the write lock: an add keeps the store's thread
    // waiting for it (up to 5 s), and a nick whose scores it has not read
    // must not wait with it.
    SQLite::Database other(service.DatabasePath(), SQLite::OPEN_READWRITE);
    other.exec("BEGIN EXCLUSIVE");
    // The post waits as long as the lock is held, so it needs a thread of its own and a timeout
    // longer than the stall. If a check below fails and returns early, the jthread still joins on
    // its way out.
    std::jthread adding([&] {
        Exchange(service.Port(), ProgramPost(ValidBody("stalled", 100), 0),
                 std::chrono::seconds(30));
    });
    // Gives the post time to reach the database and get stuck there before the first page is asked
    // for.
    QTest::qSleep(300);
    for (int i = 0; i < 5; ++i) {
        QElapsedTimer timer;
        timer.start();
        Answer uncached = Get(service.Port(), Script + "?op=show&nick=uncached");
        const qint64 uncachedMs = timer.elapsed();
        // A nick whose scores cannot be read in time is reported as unavailable for now, with a
        // time to retry. A 404 would wrongly say that it does not exist.
        QCOMPARE(uncached.status, 503);
        QVERIFY(uncached.fields.contains("retry-after"));
        // 40 ms in the service; the rest is a busy machine's share.
        QVERIFY2(uncachedMs < 500, qPrintable(QString("503 after %1 ms").arg(uncachedMs)));

        timer.restart();
        const Answer cached = Get(service.Port(), Script + "?op=show&nick=cached");
        const qint64 cachedMs = timer.elapsed();
        QCOMPARE(cached.status, 200);
        QVERIFY2(cachedMs < 500, qPrintable(QString("200 after %1 ms").arg(cachedMs)));
        // Boards must go on answering during the stall too, not just the nick page read earlier.
        QCOMPARE(Get(service.Port(), Script + "?op=show&period=day").status, 200);
    }
    // Releases the lock, so the waiting post can finish and the join below returns.
    other.exec("ROLLBACK");
    adding.join();
    // Once the database answers, the page is read and kept.
    QTRY_COMPARE(Get(service.Port(), Script + "?op=show&nick=uncached").status, 200);
}

// Supplies main with an event loop but no GUI, so no display is needed. The .moc include after it
// is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServiceBoards)
#include "tst_ServiceBoards.moc"
