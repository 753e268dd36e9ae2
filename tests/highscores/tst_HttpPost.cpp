// The highscore request on the wire: the request byte for byte, and how every kind of
// answer ends the post, each within a bounded time.

#include "LoopbackServer.h"

#include "highscores/HttpPost.h"
#include "protocol/FormEncoding.h"
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"
#include "protocol/Win1250.h"

#include <QtTest>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <optional>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using TEnd = TAnswerScript::TEnd;

Q_DECLARE_METATYPE(TEnd)

namespace
{

const char* const UserAgent =
    "Mozilla/5.0 (Windows; U; Windows NT 5.0; pl-PL; rv:1.7.6) Gecko/20050226 Firefox/1.0.1";

QByteArray bytes(const std::string& text)
{
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// What must go out, written out by hand.
QByteArray ExpectedRequest(const QByteArray& host, const QByteArray& body)
{
    return "POST /morvik/highscores.pl HTTP/1.0\r\n"
           "Connection: keep-alive\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) +
           "\r\n"
           "Host: " +
           host +
           "\r\n"
           "Accept: text/html, */*\r\n"
           "Accept-Encoding: identity\r\n"
           "User-Agent: " +
           UserAgent + "\r\n\r\n" + body;
}

QString Kind(const THttpPostError& e)
{
    switch (e.Kind()) {
    case TPostFailure::Address:
        return "address";
    case TPostFailure::Connection:
        return "connection";
    case TPostFailure::NoAnswer:
        return "no answer";
    case TPostFailure::BadAnswer:
        return "bad answer";
    case TPostFailure::Status:
        return QString("status %1").arg(e.Status());
    case TPostFailure::Location:
        return QString("location %1").arg(e.Status());
    }
    return "?";
}

struct TOutcome {
    bool succeeded = false;
    std::string answer;
    std::string failure;
    QString kind; // "no answer", "status 500" ...
    std::chrono::milliseconds took{0};
};

TOutcome Post(const std::string& url, const std::string& body, const THttpPostOptions& options = {})
{
    TOutcome outcome;
    const auto start = Clock::now();
    try {
        outcome.answer = HttpPost(url, body, options);
        outcome.succeeded = true;
    } catch (const THttpPostError& e) {
        outcome.failure = e.what();
        outcome.kind = Kind(e);
    }
    outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return outcome;
}

std::string Ok(const std::string& body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string Chunked(const std::string& body, std::size_t chunk)
{
    std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += chunk) {
        const std::string piece = body.substr(at, chunk);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        answer += size + piece + "\r\n";
    }
    return answer + "0\r\n\r\n";
}

const std::string Body = "op=add&nick=abc&speed=300&time=4D14E24F3";
constexpr std::size_t MiB = 1024 * 1024;

// A sanitizer's allocator holds freed memory in quarantine and adds shadow
// pages, so the resident set there says nothing about what the post keeps.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool ResidentSetTellsUsage = false;
#else
constexpr bool ResidentSetTellsUsage = true;
#endif

// The largest resident set of this process while `job` runs, above what it
// was before, sampled every few milliseconds.
template <class Job> std::size_t PeakGrowth(Job job)
{
    const auto resident = [] {
        std::ifstream statm("/proc/self/statm");
        std::size_t pages = 0;
        std::size_t residentPages = 0;
        statm >> pages >> residentPages;
        return residentPages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    };
    const std::size_t before = resident();
    std::atomic<bool> done{false};
    std::atomic<std::size_t> peak{before};
    std::thread sampler([&] {
        while (!done.load()) {
            peak = std::max(peak.load(), resident());
            std::this_thread::sleep_for(2ms);
        }
    });
    job();
    done = true;
    sampler.join();
    return std::max(peak.load(), resident()) - before;
}

// An address on loopback at `port` that takes no new connection and never
// refuses one: its listening queue is full, so a connection attempt's SYN is
// dropped and the attempt hangs, as towards a host that silently drops packets.
class TSilentAddress
{
public:
    // Listens on `address`:`port` (0: a free one) and never accepts.
    explicit TSilentAddress(const char* address, std::uint16_t port = 0)
    {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &where.sin_addr);
        FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        socklen_t length = sizeof where;
        if (::bind(FListen, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
            ::listen(FListen, 0) != 0 ||
            ::getsockname(FListen, reinterpret_cast<sockaddr*>(&where), &length) != 0)
            throw std::runtime_error(std::string("cannot listen on the silent address: ") +
                                     std::strerror(errno));
        FPort = ntohs(where.sin_port);
        // Fill the queue; these connections are never accepted.
        for (int i = 0; i < 3; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where);
            FFillers.push_back(fd);
        }
        std::this_thread::sleep_for(50ms);
    }
    TSilentAddress(const TSilentAddress&) = delete;
    TSilentAddress& operator=(const TSilentAddress&) = delete;
    ~TSilentAddress()
    {
        for (const int fd : FFillers)
            ::close(fd);
        ::close(FListen);
    }

    std::uint16_t port() const { return FPort; }

private:
    int FListen = -1;
    std::uint16_t FPort = 0;
    std::vector<int> FFillers;
};

} // namespace

class TestHttpPost : public QObject
{
    Q_OBJECT

private slots:
    void wireOtherPort()
    {
        TLoopbackServer server({Ok("thanks")});
        const TOutcome outcome = Post(server.url(), Body);
        QVERIFY2(outcome.succeeded, outcome.failure.c_str());
        QVERIFY(server.finish());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
        QCOMPARE(bytes(server.request()), ExpectedRequest(host, bytes(Body)));
    }

    void wireHostAsWritten()
    {
        // A name keeps its spelling; "localhost" may be tried on ::1 first.
        TLoopbackServer server({Ok("")});
        const std::string url =
            "http://LocalHost:" + std::to_string(server.port()) + "/morvik/highscores.pl";
        const TOutcome outcome = Post(url, Body);
        QVERIFY2(outcome.succeeded, outcome.failure.c_str());
        QVERIFY(server.finish());
        const QByteArray host = "LocalHost:" + QByteArray::number(server.port());
        QCOMPARE(bytes(server.request()), ExpectedRequest(host, bytes(Body)));
    }

    void wirePort80_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("port 80 named") << "http://127.0.0.1:80/morvik/highscores.pl";
        QTest::newRow("no port") << "http://127.0.0.1/morvik/highscores.pl";
    }

    void wirePort80()
    {
        QFETCH(QString, url);
        std::unique_ptr<TLoopbackServer> server;
        try {
            server = std::make_unique<TLoopbackServer>(TAnswerScript{Ok("")}, 80);
        } catch (const std::exception& e) {
            // Binding port 80 takes root (or CAP_NET_BIND_SERVICE) and a free port;
            // HostHeader's rule for port 80 is still checked in tst_HttpUrl.
            QSKIP(qPrintable(QString("cannot listen on port 80: ") + e.what()));
        }
        const TOutcome outcome = Post(url.toStdString(), Body);
        QVERIFY2(outcome.succeeded, outcome.failure.c_str());
        QVERIFY(server->finish());
        QCOMPARE(bytes(server->request()), ExpectedRequest("127.0.0.1", bytes(Body)));
    }

    void wireWholeSubmission_data()
    {
        QTest::addColumn<QByteArray>("nickUtf8");
        QTest::addColumn<int>("speed");
        QTest::newRow("ascii") << QByteArray("Morvik") << 300;
        QTest::newRow("specials") << QByteArray("a b&c=d+e%") << 412;
        QTest::newRow("polish")
            << QByteArray("\u0105\u0107\u0119\u0142\u0144\u00f3\u015b\u017a\u017c\u0104\u0141")
            << 556;
        QTest::newRow("fifteen") << QByteArray("%%%%%%%%%%%%%%%") << 44;
    }

    void wireWholeSubmission()
    {
        // Nick -> Windows-1250 bytes -> check code and body -> the wire, and back.
        QFETCH(QByteArray, nickUtf8);
        QFETCH(int, speed);
        const auto nick = Win1250FromUtf8(nickUtf8.toStdString());
        QVERIFY(nick.has_value());
        const std::string code = ScrambleNick(*nick, speed);
        const std::string body = ComposeSubmissionBody(*nick, speed, code);
        TLoopbackServer server({Ok("")});
        const TOutcome outcome = Post(server.url(), body);
        QVERIFY2(outcome.succeeded, outcome.failure.c_str());
        QVERIFY(server.finish());
        const QByteArray host = "127.0.0.1:" + QByteArray::number(server.port());
        QCOMPARE(bytes(server.request()), ExpectedRequest(host, bytes(body)));

        // Content-Length counts the bytes after form-encoding.
        const QByteArray request = bytes(server.request());
        const qsizetype headEnd = request.indexOf("\r\n\r\n");
        const QByteArray sent = request.mid(headEnd + 4);
        QVERIFY(request.left(headEnd).contains(
            "\r\nContent-Length: " + QByteArray::number(sent.size()) + "\r\n"));
        QVERIFY(sent.size() >= qsizetype(nick->size()));
        const QList<QByteArray> fields = sent.split('&');
        QCOMPARE(fields.size(), 4);
        const auto decoded = FormDecode(fields[1].mid(5).toStdString());
        QVERIFY(decoded.has_value());
        QCOMPARE(bytes(*decoded), bytes(*nick));
        QVERIFY(CheckCodeMatches(*decoded, speed, fields[3].mid(5).toStdString()));
    }

    void answers_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<TEnd>("end");
        QTest::addColumn<QString>("failure"); // empty for a success
        QTest::addColumn<QByteArray>("body");

        const auto row = [](const char* name, const std::string& answer, TEnd end,
                            const std::string& body = {}) {
            QTest::newRow(name) << bytes(answer) << end << QString() << bytes(body);
        };
        // A failure and how it is told: its kind, and the status where one came.
        const auto fails = [](const char* name, const std::string& answer, TEnd end,
                              const QString& failure) {
            QTest::newRow(name) << bytes(answer) << end << failure << QByteArray();
        };
        // Successes: 2xx without Location, the body read in full.
        row("200", Ok("thanks"), TEnd::Hold, "thanks");
        row("200 HTTP/1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", TEnd::Hold, "ok");
        row("201", "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", TEnd::Hold);
        row("204", "HTTP/1.1 204 No Content\r\n\r\n", TEnd::Hold);
        row("100 then 200", "HTTP/1.1 100 Continue\r\n\r\n" + Ok("after"), TEnd::Hold, "after");
        row("two 100 then 200",
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 100 Continue\r\nX-A: b\r\n\r\n" + Ok("x"),
            TEnd::Hold, "x");
        row("chunked", Chunked("hello, highscores", 5), TEnd::Hold, "hello, highscores");
        row("close-delimited", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nstored",
            TEnd::Close, "stored");
        row("close-delimited 1.1", "HTTP/1.1 200 OK\r\n\r\nstored", TEnd::Close, "stored");
        row("exactly 1 MiB", Ok(std::string(MiB, 'x')), TEnd::Hold, std::string(MiB, 'x'));
        row("exactly 1 MiB chunked", Chunked(std::string(MiB, 'y'), 65536), TEnd::Hold,
            std::string(MiB, 'y'));
        row("status line only, closed", "HTTP/1.0 200 OK\r\n\r\n", TEnd::Close);

        // Failures.
        fails("302 with Location",
              "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\nContent-Length: 0\r\n\r\n",
              TEnd::Hold, "status 302");
        fails("301 with Location",
              "HTTP/1.1 301 Moved\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n", TEnd::Hold,
              "status 301");
        fails("304", "HTTP/1.1 304 Not Modified\r\n\r\n", TEnd::Hold, "status 304");
        fails("200 with Location", "HTTP/1.1 200 OK\r\nLocation: /x\r\nContent-Length: 2\r\n\r\nok",
              TEnd::Hold, "location 200");
        fails("201 with Location",
              "HTTP/1.1 201 Created\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n", TEnd::Hold,
              "location 201");
        fails("401",
              "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"x\"\r\n"
              "Content-Length: 0\r\n\r\n",
              TEnd::Hold, "status 401");
        fails("407",
              "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n"
              "Content-Length: 0\r\n\r\n",
              TEnd::Hold, "status 407");
        fails("404", "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found", TEnd::Hold,
              "status 404");
        fails("500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", TEnd::Hold,
              "status 500");
        fails("500 close-delimited", "HTTP/1.0 500 Oops\r\n\r\ntrace", TEnd::Close, "status 500");
        fails("101", "HTTP/1.1 101 Switching Protocols\r\n\r\n", TEnd::Hold, "status 101");
        fails("oversize by Content-Length", Ok(std::string(MiB + 1, 'x')), TEnd::Hold,
              "bad answer");
        fails("oversize chunked", Chunked(std::string(MiB + 1, 'x'), 65536), TEnd::Hold,
              "bad answer");
        fails("oversize close-delimited", "HTTP/1.0 200 OK\r\n\r\n" + std::string(MiB + 1, 'x'),
              TEnd::Close, "bad answer");
        fails("reset in the middle", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
              TEnd::Reset, "no answer");
        fails("reset in the head", "HTTP/1.1 200 OK\r\nContent-Le", TEnd::Reset, "no answer");
        fails("closed in the middle", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial",
              TEnd::Close, "no answer");
        fails("closed in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nab",
              TEnd::Close, "no answer");
        fails("closed without an answer", "", TEnd::Close, "no answer");
        fails("reset without an answer", "", TEnd::Reset, "no answer");
        fails("not HTTP", "hello there\r\n\r\n", TEnd::Hold, "bad answer");
        fails("only 100 then closed", "HTTP/1.1 100 Continue\r\n\r\n", TEnd::Close, "no answer");
    }

    void answers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(TEnd, end);
        QFETCH(QString, failure);
        QFETCH(QByteArray, body);
        const bool succeeds = failure.isEmpty();
        TAnswerScript script;
        script.answer = answer.toStdString();
        script.end = end;
        TLoopbackServer server(script);
        // Default deadlines (30 s): every row must end on the answer itself, long before.
        const TOutcome outcome = Post(server.url(), Body);
        QVERIFY2(outcome.succeeded == succeeds,
                 qPrintable(QString("failure: ") + outcome.failure.c_str()));
        if (succeeds)
            QCOMPARE(bytes(outcome.answer), body);
        else
            QCOMPARE(outcome.kind, failure);
        QVERIFY2(outcome.took < 5s, qPrintable(QString::number(outcome.took.count()) + " ms"));
        QVERIFY(server.finish());
        QVERIFY(server.request().find("POST /morvik/highscores.pl HTTP/1.0\r\n") == 0);
    }

    void hostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("answer"); // sent once
        QTest::addColumn<QByteArray>("repeat"); // then sent again and again
        QTest::addColumn<int>("trickleMs");     // between two repeats
        QTest::addColumn<int>("totalMs");       // the post's deadline
        QTest::addColumn<QString>("failure");

        const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        const std::string page(4096, 'z');
        const auto row = [](const char* name, const std::string& answer, const std::string& repeat,
                            int trickleMs, int totalMs, const char* failure) {
            QTest::newRow(name) << bytes(answer) << bytes(repeat) << trickleMs << totalMs
                                << QString(failure);
        };
        // At full speed: each ends on a cap, long before the 30 s deadline.
        row("100 Continue flood", "", "HTTP/1.1 100 Continue\r\n\r\n", 0, 30'000, "bad answer");
        row("102 Processing flood", "", "HTTP/1.1 102 Processing\r\nX: y\r\n\r\n", 0, 30'000,
            "bad answer");
        row("endless status line", "HTTP/1.1 200 ", page, 0, 30'000, "bad answer");
        row("endless header line", "HTTP/1.1 200 OK\r\nX-Long: ", page, 0, 30'000, "bad answer");
        row("endless header fields", "HTTP/1.1 200 OK\r\n", "X-Field: value\r\n", 0, 30'000,
            "bad answer");
        row("endless blank lines", "", "\r\n", 0, 30'000, "bad answer");
        row("endless chunk size", chunked, std::string(4096, '0'), 0, 30'000, "bad answer");
        row("endless chunk extension", chunked + "5;name=", page, 0, 30'000, "bad answer");
        row("a chunk extension in every chunk", chunked,
            "1;name=" + std::string(200, 'v') + "\r\nx\r\n", 0, 30'000, "bad answer");
        row("endless trailer line", chunked + "3\r\nabc\r\n0\r\nX-Trailer: ", page, 0, 30'000,
            "bad answer");
        row("endless trailer fields", chunked + "3\r\nabc\r\n0\r\n", "X-Trailer: y\r\n", 0, 30'000,
            "bad answer");
        row("endless body, close-delimited", "HTTP/1.0 200 OK\r\n\r\n", page, 0, 30'000,
            "bad answer");
        row("endless chunked body", chunked, "1000\r\n" + page + "\r\n", 0, 30'000, "bad answer");
        // Slowly, within every cap: the deadline ends them.
        row("100 Continue trickle", "", "HTTP/1.1 100 Continue\r\n\r\n", 100, 1500, "no answer");
        row("chunk extension trickle", chunked + "1;a=", "b", 20, 1500, "no answer");
        row("trailer trickle", chunked + "0\r\n", "T: 1\r\n", 100, 1500, "no answer");
    }

    void hostileAnswers()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, repeat);
        QFETCH(int, trickleMs);
        QFETCH(int, totalMs);
        QFETCH(QString, failure);
        std::size_t sent = 0;
        TAnswerScript script;
        script.answer = answer.toStdString();
        script.repeat = repeat.toStdString();
        script.trickle = std::chrono::milliseconds(trickleMs);
        script.repeated = &sent;
        TLoopbackServer server(script);
        THttpPostOptions options;
        options.total = std::chrono::milliseconds(totalMs);
        TOutcome outcome;
        const std::size_t growth = PeakGrowth([&] { outcome = Post(server.url(), Body, options); });
        QVERIFY(server.finish(5s));
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.kind, failure);
        // Within the deadline: a cap ends a fast stream at once, the deadline a slow one.
        const auto limit = totalMs >= 30'000 ? 5000ms : std::chrono::milliseconds(totalMs) + 1s;
        QVERIFY2(outcome.took < limit, qPrintable(QString::number(outcome.took.count()) + " ms"));
        if (totalMs < 30'000)
            QVERIFY2(outcome.took >= std::chrono::milliseconds(totalMs) - 50ms,
                     qPrintable(QString::number(outcome.took.count()) + " ms"));
        // The body may take its 1 MiB (twice over while a string grows); framing
        // never more than a few KiB, however much the server sent.
        QVERIFY2(!ResidentSetTellsUsage || growth < 4 * MiB,
                 qPrintable(QString("resident set grew by %1 KiB, %2 KiB sent")
                                .arg(growth / 1024)
                                .arg(sent / 1024)));
        qInfo("%s after %lld ms; %zu KiB sent; resident set +%zu KiB", qPrintable(outcome.kind),
              static_cast<long long>(outcome.took.count()), sent / 1024, growth / 1024);
    }

    void addressesInTurn_data()
    {
        QTest::addColumn<QStringList>("addresses"); // silent: .2, refusing: .3, the server: .1
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<int>("atLeastMs");
        QTest::addColumn<int>("belowMs");
        QTest::newRow("silent first")
            << QStringList{"127.0.0.2", "127.0.0.1"} << true << 200 << 1000;
        QTest::newRow("two silent first")
            << QStringList{"127.0.0.2", "127.0.0.2", "127.0.0.1"} << true << 450 << 1300;
        QTest::newRow("refusing first")
            << QStringList{"127.0.0.3", "127.0.0.1"} << true << 0 << 200;
        QTest::newRow("all silent")
            << QStringList{"127.0.0.2", "127.0.0.2"} << false << 1400 << 2500;
        QTest::newRow("all refusing") << QStringList{"127.0.0.3", "127.0.0.3"} << false << 0 << 200;
    }

    void addressesInTurn()
    {
        // One silent address of a host does not sink the post: the next one
        // is tried after a short while, and the first to answer carries it.
        QFETCH(QStringList, addresses);
        QFETCH(bool, succeeds);
        QFETCH(int, atLeastMs);
        QFETCH(int, belowMs);
        // The server on 127.0.0.1 and the silent address on 127.0.0.2 share a
        // port. The loopback is shared with every program on the machine, and
        // another's socket may hold the port on one address but not the other,
        // so a few ports are tried.
        std::optional<TSilentAddress> silent;
        std::optional<TLoopbackServer> found;
        for (int attempt = 0; !found && attempt < 20; ++attempt) {
            silent.emplace("127.0.0.2");
            try {
                found.emplace(TAnswerScript{Ok("thanks")}, silent->port());
            } catch (const std::runtime_error&) {
                silent.reset();
            }
        }
        QVERIFY(found);
        TLoopbackServer& server = *found;
        THttpPostOptions options;
        options.connect = 1500ms;
        options.total = 5s;
        options.resolve = [addresses](const std::string&) {
            std::vector<std::string> found;
            for (const QString& address : addresses)
                found.push_back(address.toStdString());
            return found;
        };
        const std::string url =
            "http://scores.example.org:" + std::to_string(server.port()) + "/morvik/highscores.pl";
        const TOutcome outcome = Post(url, Body, options);
        QVERIFY2(outcome.succeeded == succeeds, outcome.failure.c_str());
        if (succeeds)
            QCOMPARE(bytes(outcome.answer), QByteArray("thanks"));
        else
            QCOMPARE(outcome.kind, QString("connection"));
        QVERIFY2(outcome.took >= std::chrono::milliseconds(atLeastMs) &&
                     outcome.took < std::chrono::milliseconds(belowMs),
                 qPrintable(QString::number(outcome.took.count()) + " ms"));
        if (succeeds)
            QVERIFY(server.finish());
    }

    void refusedConnection()
    {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/morvik/highscores.pl";
        const TOutcome outcome = Post(url, Body);
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.kind, QString("connection"));
        QVERIFY2(outcome.took < 2s, qPrintable(QString::number(outcome.took.count()) + " ms"));
    }

    void nameDoesNotResolve()
    {
        const TOutcome outcome =
            Post("http://quelvarin-no-such-host.invalid/morvik/highscores.pl", Body);
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.kind, QString("connection"));
        QVERIFY2(outcome.took < 11s, qPrintable(QString::number(outcome.took.count()) + " ms"));
    }

    void unusableUrl()
    {
        QCOMPARE(Post("https://127.0.0.1/morvik/highscores.pl", Body).kind, QString("address"));
        QCOMPARE(Post("http://user:secret@127.0.0.1/morvik/highscores.pl", Body).kind,
                 QString("address"));
    }

    void neverAnswers()
    {
        TAnswerScript script;
        script.answers = false;
        TLoopbackServer server(script);
        THttpPostOptions options;
        options.total = 700ms;
        options.connect = 300ms;
        const TOutcome outcome = Post(server.url(), Body, options);
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.kind, QString("no answer"));
        QVERIFY2(outcome.took >= 650ms && outcome.took < 1700ms,
                 qPrintable(QString::number(outcome.took.count()) + " ms"));
        // The server saw the whole request and then the client went away.
        QVERIFY(server.finish(5s));
        QCOMPARE(bytes(server.request()),
                 ExpectedRequest("127.0.0.1:" + QByteArray::number(server.port()), bytes(Body)));
    }

    void answerTricklesPastTheDeadline()
    {
        // The deadline bounds the whole post, not each read.
        TAnswerScript script;
        script.answer = Ok(std::string(200, 'x'));
        script.pieceSize = 10;
        script.trickle = 100ms;
        TLoopbackServer server(script);
        THttpPostOptions options;
        options.total = 600ms;
        const TOutcome outcome = Post(server.url(), Body, options);
        QVERIFY(!outcome.succeeded);
        QVERIFY2(outcome.took >= 550ms && outcome.took < 1600ms,
                 qPrintable(QString::number(outcome.took.count()) + " ms"));
    }

    void slowAnswerWithinTheDeadline()
    {
        TAnswerScript script;
        script.answer = Ok("late");
        script.delay = 300ms;
        TLoopbackServer server(script);
        THttpPostOptions options;
        options.total = 3s;
        const TOutcome outcome = Post(server.url(), Body, options);
        QVERIFY2(outcome.succeeded, outcome.failure.c_str());
        QCOMPARE(bytes(outcome.answer), QByteArray("late"));
    }

    void slowNameResolutionIsCutOff()
    {
        // Resolution and connection share the connect deadline.
        THttpPostOptions options;
        options.connect = 300ms;
        options.total = 5s;
        options.resolve = [](const std::string&) {
            std::this_thread::sleep_for(2s);
            return std::vector<std::string>{"127.0.0.1"};
        };
        const TOutcome outcome =
            Post("http://scores.example.org/morvik/highscores.pl", Body, options);
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.kind, QString("connection"));
        QVERIFY2(outcome.took >= 250ms && outcome.took < 1300ms,
                 qPrintable(QString::number(outcome.took.count()) + " ms"));
    }

    void injectedResolutionIsUsed()
    {
        // A name is resolved by the injected function; the Host header keeps the name.
        TLoopbackServer server({Ok("")});
        THttpPostOptions options;
        std::string asked;
        options.resolve = [&asked](const std::string& host) {
            asked = host;
            return std::vector<std::string>{"127.0.0.1"};
        };
        const std::string url =
            "http://scores.example.org:" + std::to_string(server.port()) + "/morvik/highscores.pl";
        const TOutcome outcome = Post(url, Body, options);
        QVERIFY2(outcome.succeeded, outcome.failure.c_str());
        QCOMPARE(QString::fromStdString(asked), QString("scores.example.org"));
        QVERIFY(server.finish());
        QCOMPARE(bytes(server.request()),
                 ExpectedRequest("scores.example.org:" + QByteArray::number(server.port()),
                                 bytes(Body)));
    }

    void failingResolutionFails()
    {
        THttpPostOptions options;
        options.resolve = [](const std::string&) -> std::vector<std::string> {
            throw std::runtime_error("no such name");
        };
        const TOutcome outcome =
            Post("http://scores.example.org/morvik/highscores.pl", Body, options);
        QVERIFY(!outcome.succeeded);
        QVERIFY(outcome.failure.find("no such name") != std::string::npos);
        options.resolve = [](const std::string&) { return std::vector<std::string>{}; };
        QVERIFY(!Post("http://scores.example.org/x", Body, options).succeeded);
    }
};

QTEST_GUILESS_MAIN(TestHttpPost)
#include "tst_HttpPost.moc"
