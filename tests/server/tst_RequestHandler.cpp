// What each request is answered, without a socket: HandleRequest over a
// published board and a rate limiter of the test's, and the answers to a
// score once the writer is done with it.
#include "HttpExchange.h"

#include "server/http/AnswerHead.h"
#include "server/http/RateLimiter.h"
#include "server/http/RequestHandler.h"
#include "server/pages/PublishedBoard.h"

#include <QTest>

#include <atomic>
#include <sstream>

// Feeds raw request bytes through Beast's parser into HandleRequest and checks which of two
// outcomes comes back: a finished answer, or a score to store. A fixture holds the board, limiter
// and speed limit that one test's requests share, so earlier requests and publishes affect later
// ones. Answers are checked field by field, and their written heads are compared with what Beast
// itself would write. The answers given after storing are made straight from a StoreOutcome,
// without the fixture.
Q_DECLARE_METATYPE(StoreOutcome)

namespace
{

// Publishes `bests` as the all-time board, the boards of the periods empty.
void PublishBests(PublishedBoard& board, std::vector<RankedScore> bests)
{
    BoardModel model;
    // Time 0 stands for now, and the empty last argument leaves the period boards without scores.
    model.Reset(0, std::move(bests), {});
    board.Publish(model.Now(), model.Boards());
}

// The request a client would send as these bytes.
Request Parsed(const QByteArray& raw)
{
    http::request_parser<http::string_body> parser;
    // Without eager the parser stops once the head is read, and the body in the same buffer would
    // be left over.
    parser.eager(true);
    beast::error_code error;
    parser.put(net::buffer(raw.constData(), static_cast<std::size_t>(raw.size())), error);
    // A message not finished by its own length is told that the input has ended; one that was cut
    // short gets an error from this.
    if (!error && !parser.is_done())
        parser.put_eof(error);
    // A request that does not parse is a mistake in the test, so the run is aborted rather than a
    // wrong answer reported.
    if (error || !parser.is_done())
        qFatal("the test's request does not parse: %s", error.message().c_str());
    return parser.release();
}

QByteArray Get(const QByteArray& target, const QByteArray& version = "1.1",
               const QByteArray& headers = {})
{
    // `headers` goes in just before the blank line, so each line in it must bring its own CR LF.
    return "GET " + target + " HTTP/" + version + "\r\nHost: x\r\n" + headers + "\r\n";
}

QByteArray Post(const QByteArray& target, const std::string& body)
{
    // HTTP/1.0 without keep-alive, so the answer to a post is expected to close the connection.
    // The length is taken from the body, so the two always agree.
    return "POST " + target +
           " HTTP/1.0\r\nHost: x\r\nContent-Type: "
           "application/x-www-form-urlencoded\r\nContent-Length: " +
           QByteArray::number(static_cast<qsizetype>(body.size())) + "\r\n\r\n" +
           QByteArray::fromStdString(body);
}

const QByteArray Script = "/morvik/highscores.pl";

QByteArray Field(const Response& response, http::field field)
{
    // A field that is not there gives an empty view, so comparing with QByteArray() checks for
    // absence as well. The bytes are copied, and the result does not depend on the response.
    const beast::string_view value = response[field];
    return QByteArray(value.data(), static_cast<qsizetype>(value.size()));
}

// A board with one row published, a rate limiter, and a context over them.
struct Fixture {
    // In maxSpeed(maxSpeed) the outer name is the member and the inner one the parameter. Tests
    // that leave perMinute at 0 expect no limiting.
    explicit Fixture(int perMinute = 0, std::int32_t maxSpeed = 1000)
        : limiter(perMinute), maxSpeed(maxSpeed)
    {
        PublishBests(board, {{"quick", 321, 86400}});
    }

    Outcome Handle(const QByteArray& raw, const std::string& clientKey = "192.0.2.1")
    {
        // A new context for each request over the same board and limiter, which is how the
        // limiter's counts carry on from one call to the next.
        RequestContext context{clientKey, board, limiter, maxSpeed, true, {}};
        Outcome outcome = HandleRequest(Parsed(raw), context);
        // HandleRequest reports on logging through the context, which ends with this call, so the
        // results are kept in the fixture for the test to read.
        logAnswer = context.logAnswer;
        logNote = context.logNote;
        return outcome;
    }

    Response Answer(const QByteArray& raw)
    {
        Outcome outcome = Handle(raw);
        // For requests that must be answered at once. A score to store has no response yet, so
        // getting one here aborts the run.
        if (!std::holds_alternative<Response>(outcome))
            qFatal("a score to store where an answer was due");
        return std::get<Response>(std::move(outcome));
    }

    // Declared before the board because members are built in that order, and the board's callback
    // counts into it.
    std::atomic<int> wanted{0};
    // The callback holds `this`, so a fixture must stay where it was built; a copy's board would
    // count into the original.
    PublishedBoard board{[this] { ++wanted; }};
    RateLimiter limiter;
    std::int32_t maxSpeed;
    bool logAnswer = true;
    std::string logNote;
};

} // namespace

class TestRequestHandler : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void headGetsTheHeadOfTheGetAnswer_data();
    void headGetsTheHeadOfTheGetAnswer();
    void scoresUpToTheMaxSpeedAreStored_data();
    void scoresUpToTheMaxSpeedAreStored();
    void rateLimitCountsPerClientKey();
    void tablePageIsTheCurrentSnapshot();
    void storedResponses_data();
    void storedResponses();
};

// An empty bodyHolds matches any body, so such rows check the head alone. An empty connection or
// allow means the field must not be there.
void TestRequestHandler::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("version");
    QTest::addColumn<bool>("closes"); // the connection ends after the answer
    QTest::addColumn<QByteArray>("connection");
    QTest::addColumn<QByteArray>("allow");
    QTest::addColumn<QByteArray>("bodyHolds");

    const QByteArray table = Script + "?op=show";
    QTest::newRow("table page") << Get(table) << 200 << 11 << false << QByteArray() << QByteArray()
                                << QByteArray("\">quick</a></td>");
    // A target may carry scheme and host; only the path and query choose the page.
    QTest::newRow("table page, a proxy's absolute form")
        << Get("http://example.org:8417" + table) << 200 << 11 << false << QByteArray()
        << QByteArray() << QByteArray("quick");
    QTest::newRow("table page, other parameters beside op")
        << Get(Script + "?utm_source=x&op=show&ref=y") << 200 << 11 << false << QByteArray()
        << QByteArray() << QByteArray("quick");
    // %6F is o and %73 is s: names are decoded as well as values before op is looked for.
    QTest::newRow("table page, op percent-encoded")
        << Get(Script + "?%6Fp=%73how") << 200 << 11 << false << QByteArray() << QByteArray()
        << QByteArray("quick");
    QTest::newRow("op twice") << Get(Script + "?op=show&op=show") << 400 << 11 << false
                              << QByteArray() << QByteArray() << QByteArray("op is given twice");
    QTest::newRow("op without a value") << Get(Script + "?op") << 400 << 11 << false << QByteArray()
                                        << QByteArray() << QByteArray();
    QTest::newRow("another op") << Get(Script + "?op=add") << 400 << 11 << false << QByteArray()
                                << QByteArray() << QByteArray();
    QTest::newRow("script without a query")
        << Get(Script) << 400 << 11 << false << QByteArray() << QByteArray() << QByteArray();
    QTest::newRow("home page") << Get("/") << 200 << 11 << false << QByteArray() << QByteArray()
                               << QByteArray("href=\"/morvik/highscores.pl?op=show\"");
    QTest::newRow("home page ?morvik") << Get("/?morvik") << 200 << 11 << false << QByteArray()
                                       << QByteArray() << QByteArray("<h1>Quelvarin</h1>");
    // A 405 has to name the methods the path does take: the script takes POST, the home page in
    // the next row does not.
    QTest::newRow("PUT to the script")
        << QByteArray("PUT " + Script + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n") << 405
        << 11 << false << QByteArray() << QByteArray("GET, HEAD, POST") << QByteArray();
    QTest::newRow("POST to the home page")
        << Post("/", "op=add") << 405 << 10 << true << QByteArray() << QByteArray("GET, HEAD")
        << QByteArray();
    QTest::newRow("unknown path") << Get("/morvik/") << 404 << 11 << false << QByteArray()
                                  << QByteArray() << QByteArray("no such page");
    // The path must match exactly; a slash more is another path even with a good query.
    QTest::newRow("script path with a slash more")
        << Get(Script + "/?op=show") << 404 << 11 << false << QByteArray() << QByteArray()
        << QByteArray();
    QTest::newRow("HTTP/1.1, Connection: close")
        << Get(table, "1.1", "Connection: close\r\n") << 200 << 11 << true << QByteArray("close")
        << QByteArray() << QByteArray("quick");
    // Closing is the default in HTTP/1.0, so no Connection field is sent. Keeping the connection
    // open has to be said, as the next row shows, while in HTTP/1.1 it is closing that has to be
    // said.
    QTest::newRow("HTTP/1.0") << Get(table, "1.0") << 200 << 10 << true << QByteArray()
                              << QByteArray() << QByteArray("quick");
    QTest::newRow("HTTP/1.0, keep-alive")
        << Get(table, "1.0", "Connection: keep-alive\r\n") << 200 << 10 << false
        << QByteArray("keep-alive") << QByteArray() << QByteArray("quick");
    QTest::newRow("error to HTTP/1.1, Connection: close")
        << Get("/nothing", "1.1", "Connection: close\r\n") << 404 << 11 << true
        << QByteArray("close") << QByteArray() << QByteArray();
    // One above the fixture's limit of 1000, and the reason has to name the speed.
    QTest::newRow("a score over the max speed")
        << Post(Script, ValidBody("nick", 1001)) << 400 << 10 << true << QByteArray()
        << QByteArray() << QByteArray("speed");
    QTest::newRow("a score with a wrong check code")
        << Post(Script, "op=add&nick=nick&speed=100&time=0000") << 400 << 10 << true << QByteArray()
        << QByteArray() << QByteArray();
}

void TestRequestHandler::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    QFETCH(int, version);
    QFETCH(bool, closes);
    QFETCH(QByteArray, connection);
    QFETCH(QByteArray, allow);
    QFETCH(QByteArray, bodyHolds);
    Fixture fixture;
    const Response response = fixture.Answer(request);
    QCOMPARE(response.result_int(), static_cast<unsigned>(status));
    QCOMPARE(response.version(), static_cast<unsigned>(version));
    // With a Content-Length present, need_eof is true just when the connection is not kept alive.
    QCOMPARE(response.need_eof(), closes);
    QCOMPARE(Field(response, http::field::connection), connection);
    QCOMPARE(Field(response, http::field::allow), allow);
    QCOMPARE(Field(response, http::field::server), QByteArray("quelvarin-highscores"));
    // Pages are HTML; each refusal in the table is plain text.
    QCOMPARE(Field(response, http::field::content_type),
             QByteArray(status == 200 ? "text/html; charset=utf-8" : "text/plain; charset=utf-8"));
    // Counted in bytes, as body().size() is, not in characters.
    QCOMPARE(Field(response, http::field::content_length),
             QByteArray::number(static_cast<qsizetype>(response.body().size())));
    QVERIFY2(QByteArray::fromStdString(response.body()).contains(bodyHolds),
             response.body().c_str());
    // The session writes the head it makes, then the body: byte for byte
    // what Beast's serializer writes.
    std::ostringstream wire;
    // Streaming a message runs Beast's serializer over head and body.
    wire << response;
    QCOMPARE(AnswerHead(response) + response.body(), wire.str());
}

void TestRequestHandler::headGetsTheHeadOfTheGetAnswer_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("table page") << Script + "?op=show";
    QTest::newRow("home page") << QByteArray("/");
    QTest::newRow("unknown path") << QByteArray("/nothing");
    QTest::newRow("bad op") << Script + "?op=add";
}

// Both requests go to one fixture with nothing published between them, so any difference in the
// heads comes from the method.
void TestRequestHandler::headGetsTheHeadOfTheGetAnswer()
{
    QFETCH(QByteArray, target);
    Fixture fixture;
    const Response get = fixture.Answer(Get(target));
    Response head = fixture.Answer("HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // HandleRequest is not relied on to leave the body out; this step empties it while the
    // Content-Length stays.
    DropBodyForHead(head);
    QCOMPARE(head.result(), get.result());
    QVERIFY(head.body().empty());
    // The length is that of the body GET would have sent, though none follows here.
    QCOMPARE(Field(head, http::field::content_length),
             QByteArray::number(static_cast<qsizetype>(get.body().size())));
    QCOMPARE(Field(head, http::field::content_type), Field(get, http::field::content_type));
    // What goes on the wire: the head alone.
    std::ostringstream wire;
    wire << head;
    // The blank line that closes the head must be the last thing written; anything after it would
    // be read as the start of the next answer.
    QVERIFY(wire.str().ends_with("\r\n\r\n"));
    QCOMPARE(AnswerHead(head), wire.str());
}

// The limit itself is still allowed: 300 passes at 300, and 301 does not.
void TestRequestHandler::scoresUpToTheMaxSpeedAreStored_data()
{
    QTest::addColumn<int>("maxSpeed");
    QTest::addColumn<int>("speed");
    QTest::addColumn<bool>("stored");
    QTest::newRow("slowest") << 1000 << 1 << true;
    QTest::newRow("at the max") << 1000 << 1000 << true;
    QTest::newRow("one over the max") << 1000 << 1001 << false;
    QTest::newRow("at a lower max") << 300 << 300 << true;
    QTest::newRow("over a lower max") << 300 << 301 << false;
}

void TestRequestHandler::scoresUpToTheMaxSpeedAreStored()
{
    QFETCH(int, maxSpeed);
    QFETCH(int, speed);
    QFETCH(bool, stored);
    Fixture fixture(0, maxSpeed);
    const Outcome outcome = fixture.Handle(Post(Script, ValidBody("typist", speed)));
    // get_if gives null when the outcome is an answer, so the pointer also tells which kind came
    // back.
    const auto* score = std::get_if<StoreScore>(&outcome);
    QCOMPARE(score != nullptr, stored);
    if (score) {
        QCOMPARE(score->submission.nick, std::string("typist"));
        QCOMPARE(score->submission.speed, speed);
    } else {
        QCOMPARE(std::get<Response>(outcome).result(), http::status::bad_request);
    }
}

void TestRequestHandler::rateLimitCountsPerClientKey()
{
    // Two scores a minute for each key: "a" uses up its two, and its third and fourth are refused.
    Fixture fixture(2);
    const QByteArray add = Post(Script, ValidBody("nick", 100));
    QVERIFY(std::holds_alternative<StoreScore>(fixture.Handle(add, "a")));
    QVERIFY(std::holds_alternative<StoreScore>(fixture.Handle(add, "a")));
    Outcome third = fixture.Handle(add, "a");
    QCOMPARE(std::get<Response>(third).result(), http::status::too_many_requests);
    QVERIFY(fixture.logAnswer); // the first refusal of a minute is logged
    Outcome fourth = fixture.Handle(add, "a");
    QCOMPARE(std::get<Response>(fourth).result(), http::status::too_many_requests);
    QVERIFY(!fixture.logAnswer); // later ones are counted into the next line
    // "b" has a count of its own, so its first score passes although "a" is over the limit.
    QVERIFY(std::holds_alternative<StoreScore>(fixture.Handle(add, "b")));
    // Reading the table is never limited.
    QCOMPARE(fixture.Answer(Get(Script + "?op=show")).result(), http::status::ok);
}

void TestRequestHandler::tablePageIsTheCurrentSnapshot()
{
    Fixture fixture;
    const QByteArray table = Get(Script + "?op=show");
    // Publishing or earlier reads may have counted already, so only the change from here on is
    // looked at.
    const int wantedBefore = fixture.wanted;
    QVERIFY(QByteArray::fromStdString(fixture.Answer(table).body()).contains("quick"));
    QVERIFY(fixture.wanted > wantedBefore); // the writer is told the table is read

    PublishBests(fixture.board, {{"newer", 999, 86400}, {"quick", 321, 86400}});
    const std::string page = fixture.Answer(table).body();
    // If "newer" were missing, find would give npos, the largest value, and the comparison would
    // fail.
    QVERIFY(page.find("newer") < page.find("quick"));
    QVERIFY(page.find("999") != std::string::npos);

    // An empty board replaces the rows as well; the old ones must not linger on the page.
    PublishBests(fixture.board, {});
    QVERIFY(QByteArray::fromStdString(fixture.Answer(table).body()).contains("No scores yet"));

    // Other pages do not make the writer look for other processes' commits.
    const int wantedNow = fixture.wanted;
    fixture.Answer(Get("/"));
    fixture.Answer(Get("/nothing"));
    // Neither the home page nor a 404 reads the board, so the count must stand still.
    QCOMPARE(int(fixture.wanted), wantedNow);
}

// Retry-After goes only with the two 503 answers. A commit in doubt may have gone through, so its
// 504 does not invite the client to send the score again.
void TestRequestHandler::storedResponses_data()
{
    QTest::addColumn<StoreOutcome>("outcome");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::newRow("stored") << StoreOutcome::Stored << 200 << QByteArray();
    QTest::newRow("database unreachable") << StoreOutcome::Unavailable << 503 << QByteArray("60");
    QTest::newRow("database too busy") << StoreOutcome::Busy << 503 << QByteArray("10");
    QTest::newRow("commit in doubt") << StoreOutcome::InDoubt << 504 << QByteArray();
    QTest::newRow("refused") << StoreOutcome::Failed << 500 << QByteArray();
}

void TestRequestHandler::storedResponses()
{
    QFETCH(StoreOutcome, outcome);
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    // The default of each protocol version: 1.0 closes and 1.1 keeps the connection open. The
    // answer must carry both on as given.
    for (const auto& [version, keepAlive] : {std::pair(10u, false), std::pair(11u, true)}) {
        const Response response = StoredResponse(version, keepAlive, outcome);
        QCOMPARE(response.result_int(), static_cast<unsigned>(status));
        QCOMPARE(response.version(), version);
        QCOMPARE(response.keep_alive(), keepAlive);
        QCOMPARE(Field(response, http::field::retry_after), retryAfter);
        // Each outcome has some text for the player, success included.
        QVERIFY(!response.body().empty());
    }
}

QTEST_GUILESS_MAIN(TestRequestHandler)
#include "tst_RequestHandler.moc"
