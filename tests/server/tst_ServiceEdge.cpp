// The service's edge through the running service: the real client behind a
// trusted proxy (PROXY protocol v1 and v2, X-Forwarded-For, Forwarded) and
// the same bytes from a peer that is not trusted; the framing a proxy and the
// service could read differently; adds that look made by a web page; the
// operator's /healthz, /readyz and /metrics (checked by promtool).
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <boost/asio/write.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>

// Starts real service processes, sends them hand-made bytes and judges them by the answer, by
// whether the connection is closed, by the log and by the scores stored. The builders ProxyV1(),
// ProxyV2(), GetWith() and AddWith() put together the bytes, and Send() carries them over a fresh
// connection and reads to its end. Tests that need a connection kept open hold sockets of their
// own instead. Each test starts its own service, so none depends on what another left behind. The
// macro lets std::string be a test data column, which keeps the NUL bytes that the version 2 PROXY
// headers contain.
Q_DECLARE_METATYPE(std::string)

namespace net = boost::asio;
using tcp = net::ip::tcp;
using namespace std::chrono_literals;

namespace
{

// How long a row waits for an answer; a connection closed at once ends it sooner.
constexpr auto AnswerDeadline = 5s;

// Only Send() measures closedBeforeDeadline. Where a test fills a RawResult straight from
// RawExchange() the flag stays false and says nothing about the connection.
struct RawResult {
    std::string bytes;
    bool closedBeforeDeadline = false;
};

// `raw` on a connection of its own, read until the service closes it.
RawResult Send(std::uint16_t port, std::string_view raw)
{
    net::io_context io;
    tcp::socket socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", port);
    // Taken after connecting, so that only the exchange itself is timed.
    const auto start = std::chrono::steady_clock::now();
    RawResult result{RawExchange(socket, raw, AnswerDeadline)};
    // The second of margin tells a close by the service from an exchange that merely ran out of
    // time. With the 5 s deadline, an end after 0.1 s counts as closed and one after 4.5 s does
    // not.
    result.closedBeforeDeadline = std::chrono::steady_clock::now() - start < AnswerDeadline - 1s;
    return result;
}

std::string ProxyV1(const std::string& source)
{
    const bool v6 = source.find(':') != std::string::npos;
    return std::string("PROXY ") + (v6 ? "TCP6 " : "TCP4 ") + source +
           (v6 ? " ::1" : " 127.0.0.1") + " 40000 8417\r\n";
}

// A version 2 PROXY header for a TCP over IPv4 connection from `source`.
std::string ProxyV2(const std::string& source)
{
    // Throws if the source is not IPv4 text. The bytes come in network order, as the header wants
    // them.
    const auto bytes = net::ip::make_address_v4(source).to_bytes();
    // The length is given because the signature has a NUL as its fifth byte, where a plain C
    // string would end. The last two bytes announce 12 bytes of addresses: 4 for the source, then
    // the 8 appended below. Change one and the other has to follow.
    std::string header("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x0C", 16);
    header.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    header.append("\x7F\x00\x00\x01\x9C\x40\x20\xE1", 8);
    return header;
}

// Asks for the close itself, so that Send() ends with the answer and does not sit out the
// keep-alive time.
constexpr std::string_view Get = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";

// The fields must be whole lines, each with its own CRLF, or empty; otherwise the Connection line
// would run into them. metrics() puts another path in place of the "/" at index 4, so the request
// has to go on starting with "GET /".
std::string GetWith(const std::string& fields)
{
    return "GET / HTTP/1.1\r\nHost: x\r\n" + fields + "Connection: close\r\n\r\n";
}

// The fields follow the same rule as in GetWith(). Content-Length is counted from the body, so a
// body of any size is framed correctly.
std::string AddWith(const std::string& fields, const std::string& body)
{
    return "POST /morvik/highscores.pl HTTP/1.1\r\nHost: x\r\n" + fields +
           "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// Looks in the head only; without an empty line the whole answer is searched. The CRLF in front
// ties the match to the start of a line, and the case must agree. The end is left open:
// "Retry-After: " matches any value, and "Retry-After: 5" would match 50 too.
bool HasField(const std::string& answer, const std::string& field)
{
    const std::size_t end = answer.find("\r\n\r\n");
    return answer.substr(0, end).find("\r\n" + field) != std::string::npos;
}

} // namespace

// Qt Test runs the private slots in the order declared, and runs the slot named like a test plus
// "_data" first to get its rows. The names of such a pair must therefore change together.
class TestServiceEdge : public QObject
{
    Q_OBJECT

private slots:
    void realClient_data();
    void realClient();
    void limitsCountTheRealClient();
    void framing_data();
    void framing();
    void connectionRequestsAreCapped();
    void idleConnectionMakesRoomAtTheCap();
    void capRefusalsSpeakTheClientsVersion_data();
    void capRefusalsSpeakTheClientsVersion();
    void crossSite_data();
    void crossSite();
    void health();
    void metrics();
    void logLines_data();
    void logLines();
};

void TestServiceEdge::realClient_data()
{
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<std::string>("request");
    QTest::addColumn<int>("status");     // 0: closed with no answer
    QTest::addColumn<QString>("client"); // as the request's log line shows it
    const QStringList trusted = {"--proxy-from", "127.0.0.0/8"};
    // Trust is switched on here but does not cover the peer, which is a different case from having
    // no trusted proxy at all.
    const QStringList notLoopback = {"--proxy-from", "10.0.0.0/8"};
    const QStringList none;
    const std::string get(Get);
    QTest::newRow("v1 from a trusted proxy")
        << trusted << ProxyV1("198.51.100.7") + get << 200 << "198.51.100.7";
    QTest::newRow("v1 IPv6 from a trusted proxy")
        << trusted << ProxyV1("2001:db8::7") + get << 200 << "2001:db8::7";
    QTest::newRow("v2 from a trusted proxy")
        << trusted << ProxyV2("198.51.100.8") + get << 200 << "198.51.100.8";
    // The command byte is 0x20 (LOCAL) where ProxyV2() has 0x21, and no address bytes follow. With
    // no client named, the peer's own address is the one expected in the log.
    QTest::newRow("v2 LOCAL: the proxy itself")
        << trusted << std::string("\r\n\r\n\0\r\nQUIT\n\x20\x00\x00\x00", 16) + get << 200
        << "127.0.0.1";
    QTest::newRow("no header from a trusted proxy") << trusted << get << 200 << "127.0.0.1";
    QTest::newRow("malformed v1 from a trusted proxy")
        << trusted << "PROXY TCP4 198.51.100.7 nonsense 1 2\r\n" + get << 0 << "";
    // Announces 2 bytes of addresses where TCP over IPv4 needs 12. The header is complete by its
    // own length, so the service cannot be waiting for more bytes.
    QTest::newRow("malformed v2 from a trusted proxy")
        << trusted << std::string("\r\n\r\n\0\r\nQUIT\n\x21\x11\x00\x02xx", 18) + get << 0 << "";
    QTest::newRow("v1 from an untrusted peer") << none << ProxyV1("198.51.100.7") + get << 0 << "";
    QTest::newRow("v2 from an untrusted peer") << none << ProxyV2("198.51.100.7") + get << 0 << "";
    QTest::newRow("v1 when other proxies are trusted")
        << notLoopback << ProxyV1("198.51.100.7") + get << 0 << "";
    // The right-most entry is the one the trusted proxy added. What stands to its left came with
    // the request, and the client could have written anything there.
    QTest::newRow("X-Forwarded-For from a trusted proxy")
        << trusted << GetWith("X-Forwarded-For: 203.0.113.1, 198.51.100.9\r\n") << 200
        << "198.51.100.9";
    // The brackets and the port belong to the field's syntax, so the address is expected in the
    // log without them.
    QTest::newRow("Forwarded from a trusted proxy")
        << trusted << GetWith("Forwarded: for=\"[2001:db8::9]:1234\"\r\n") << 200 << "2001:db8::9";
    // Unlike a PROXY header from such a peer, the field does not end the connection: the request
    // is served and the field has no effect on the client's address.
    QTest::newRow("X-Forwarded-For from an untrusted peer")
        << none << GetWith("X-Forwarded-For: 198.51.100.9\r\n") << 200 << "127.0.0.1";
    QTest::newRow("X-Forwarded-For behind a PROXY header: the client's own, not believed")
        << trusted << ProxyV1("198.51.100.7") + GetWith("X-Forwarded-For: 203.0.113.5\r\n") << 200
        << "198.51.100.7";
}

void TestServiceEdge::realClient()
{
    QFETCH(QStringList, flags);
    QFETCH(std::string, request);
    QFETCH(int, status);
    QFETCH(QString, client);
    // A timeout of 30 s lies far beyond the 5 s that Send() waits, so a connection found closed
    // was not closed by the idle timer.
    ServiceProcess service(flags + QStringList{"--timeout", "30"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const RawResult result = Send(service.Port(), request);
    QCOMPARE(StatusOf(result.bytes), status);
    QVERIFY2(result.closedBeforeDeadline, "the service held the connection");
    // The spaces on both sides make the address match as a whole word. The log is polled, because
    // its line may turn up a little after the answer.
    if (status != 0)
        QTRY_VERIFY2(service.Log().contains(" " + client + " GET / 200 "),
                     qPrintable(service.Log()));
    else
        QTRY_VERIFY2(service.Log().contains("connection closed: "), qPrintable(service.Log()));
}

// Behind the proxy the rate limit, the per-address cap and the repeat key
// count each client apart, and a client that repeats itself as one.
void TestServiceEdge::limitsCountTheRealClient()
{
    ServiceProcess service(
        {"--proxy-from", "127.0.0.1", "--rate-limit", "2", "--max-connections-per-address", "1"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // Every add in this test has the same body, so only the client's address can make two of them
    // different.
    const std::string add = AddWith({}, ValidBody("edge", 300));
    const auto from = [&](const std::string& client) {
        return StatusOf(Send(service.Port(), ProxyV1(client) + add).bytes);
    };
    QCOMPARE(from("198.51.100.1"), 200);
    QCOMPARE(from("198.51.100.1"), 200); // a repeat: answered, stored once
    // The repeat before this was not stored a second time but did use up the limit of 2, so the
    // third add is refused.
    QCOMPARE(from("198.51.100.1"), 429);
    QCOMPARE(from("198.51.100.2"), 200);
    // This client is named by the field and not by a PROXY header, and has to be counted apart
    // just the same.
    QCOMPARE(StatusOf(Send(service.Port(),
                           AddWith("X-Forwarded-For: 198.51.100.3\r\n", ValidBody("edge", 300)))
                          .bytes),
             200);
    // One score each for the clients ending in .1, .2 and .3. The repeat and the refused add left
    // nothing.
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(3));
    const RawResult limited = Send(service.Port(), ProxyV1("198.51.100.1") + add);
    QVERIFY2(HasField(limited.bytes, "Retry-After: 60"), limited.bytes.c_str());

    // One connection per client address: a second one from the same client is
    // refused, one from another client is not, although both come from the proxy.
    net::io_context io;
    tcp::socket first = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    // Only the header is sent and no request, so the connection stays open and holds this client's
    // single place.
    net::write(first, net::buffer(ProxyV1("198.51.100.4")));
    QTest::qWait(200); // the header is taken before the next connection comes
    const RawResult second = Send(service.Port(), ProxyV1("198.51.100.4") + std::string(Get));
    QCOMPARE(StatusOf(second.bytes), 503);
    QVERIFY2(HasField(second.bytes, "Retry-After: "), second.bytes.c_str());
    QCOMPARE(StatusOf(Send(service.Port(), ProxyV1("198.51.100.5") + std::string(Get)).bytes), 200);
}

void TestServiceEdge::framing_data()
{
    QTest::addColumn<std::string>("request");
    QTest::addColumn<QString>("answers"); // the status lines, in order
    // A keep-alive HTTP/1.0 request with a chunked body, which a proxy could delimit differently.
    // The GET put behind it below would be taken for a second request if the connection went on,
    // so the row expects one 400 and nothing more.
    const std::string chunkedAdd = "POST /morvik/highscores.pl HTTP/1.0\r\nHost: x\r\n"
                                   "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                                   "1\r\nx\r\n0\r\n\r\n";
    QTest::newRow("chunked on HTTP/1.0, a request behind it")
        << chunkedAdd + "GET / HTTP/1.0\r\n\r\n"
        << "HTTP/1.0 400";
    QTest::newRow("HTTP/1.1 without Host")
        << std::string("GET / HTTP/1.1\r\nConnection: close\r\n\r\n") << "HTTP/1.1 400";
    QTest::newRow("HTTP/1.1 with two Hosts")
        << std::string("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n") << "HTTP/1.1 400";
    QTest::newRow("HTTP/1.1 with an invalid Host")
        << std::string("GET / HTTP/1.1\r\nHost: a/b\r\n\r\n") << "HTTP/1.1 400";
    QTest::newRow("HTTP/1.0 without Host")
        << std::string("GET / HTTP/1.0\r\n\r\n") << "HTTP/1.0 200";
    QTest::newRow("bare LF line ends")
        << std::string("GET / HTTP/1.1\nHost: x\n\n") << "HTTP/1.1 400";
    QTest::newRow("bare LF in one field")
        << std::string("GET / HTTP/1.1\r\nHost: x\nX: y\r\n\r\n") << "HTTP/1.1 400";
    // The head limit is what the document says: 8 KiB, its empty line included.
    const auto head = [](std::size_t size) {
        // This start is 47 bytes and the final two CRLFs are 4, so a head of 8192 bytes gets 8141
        // filler letters. The size must be at least 51, or the unsigned subtraction wraps round.
        std::string start = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX: ";
        return start + std::string(size - start.size() - 4, 'a') + "\r\n\r\n";
    };
    QTest::newRow("a head of 8192 bytes") << head(8192) << "HTTP/1.1 200";
    QTest::newRow("a head of 8193 bytes") << head(8193) << "HTTP/1.1 431";
}

void TestServiceEdge::framing()
{
    QFETCH(std::string, request);
    QFETCH(QString, answers);
    ServiceProcess service({"--timeout", "30"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const RawResult result = Send(service.Port(), request);
    QVERIFY2(result.closedBeforeDeadline, "the service held the connection");
    QStringList statusLines;
    for (const QString& line : QString::fromStdString(result.bytes).split("\r\n")) {
        // Keeps the version and the code and drops the reason phrase: "HTTP/1.1 400 Bad Request"
        // becomes "HTTP/1.1 400".
        if (line.startsWith("HTTP/"))
            statusLines << line.section(' ', 0, 1);
    }
    QCOMPARE(statusLines.join(", "), answers);
}

void TestServiceEdge::connectionRequestsAreCapped()
{
    ServiceProcess service({"--max-requests-per-connection", "2"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const std::string kept = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    // Three requests sent in one go without asking for a close. With the cap at 2 the third gets
    // no answer, and only the second answer announces the close.
    const RawResult result = Send(service.Port(), kept + kept + kept);
    QVERIFY2(result.closedBeforeDeadline, "the service held the connection");
    const QString answers = QString::fromStdString(result.bytes);
    QCOMPARE(answers.count("HTTP/1.1 200"), 2);
    QCOMPARE(answers.count("Connection: close"), 1);

    // Past its age, the next answer closes the connection.
    ServiceProcess aging({"--max-connection-age", "1"});
    QVERIFY2(aging.Running(), qPrintable(aging.Problem()));
    net::io_context io;
    tcp::socket socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", aging.Port());
    net::write(socket, net::buffer(kept));
    // Reads a single answer and leaves the socket open, since the same connection is used again
    // once it is over age.
    const std::string young = ReadAnswer(socket, 5s);
    QCOMPARE(StatusOf(young), 200);
    QVERIFY(!HasField(young, "Connection: close"));
    QTest::qWait(1100);
    const RawResult old{RawExchange(socket, kept, AnswerDeadline)};
    QCOMPARE(StatusOf(old.bytes), 200);
    QVERIFY2(HasField(old.bytes, "Connection: close"), old.bytes.c_str());
}

// At the cap a new client is served in place of the connection kept alive
// idle longest, once it has been idle half the timeout (at most 3 s). Each
// network thread closes one of its own: on one processor there is one.
void TestServiceEdge::idleConnectionMakesRoomAtTheCap()
{
    // Pinned to one processor, the service has one network thread, which then owns both idle
    // connections and can choose between them. Half of the 6 s timeout is the 3 s the wait below
    // has to pass.
    ServiceProcess service({"--max-connections", "2", "--timeout", "6"}, {},
                           ServiceProcess::Wait::UntilListening, {"taskset", "-c", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    const std::string kept = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    tcp::socket older = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    net::write(older, net::buffer(kept));
    QCOMPARE(StatusOf(ReadAnswer(older, 5s)), 200);
    tcp::socket newer = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    net::write(newer, net::buffer(kept));
    QCOMPARE(StatusOf(ReadAnswer(newer, 5s)), 200);
    // Just answered: not closed for a newcomer yet.
    QCOMPARE(StatusOf(Send(service.Port(), std::string(Get)).bytes), 503);
    // Longer than the 3 s after which an idle connection may be closed for a newcomer, but well
    // short of the 6 s at which it would time out by itself. The answer below therefore comes from
    // room being made.
    QTest::qWait(3200);
    const RawResult served = Send(service.Port(), std::string(Get));
    QVERIFY2(StatusOf(served.bytes) == 200, qPrintable(service.Log()));
    QTRY_VERIFY(ClosedByService(older));
    // Only one place was needed, so the connection answered later must still be open.
    QVERIFY(!ClosedByService(newer));
}

void TestServiceEdge::capRefusalsSpeakTheClientsVersion_data()
{
    QTest::addColumn<std::string>("request");
    QTest::addColumn<QString>("statusLine");
    QTest::newRow("HTTP/1.0") << std::string("GET / HTTP/1.0\r\n\r\n") << "HTTP/1.0 503";
    QTest::newRow("HTTP/1.1") << std::string(Get) << "HTTP/1.1 503";
}

void TestServiceEdge::capRefusalsSpeakTheClientsVersion()
{
    QFETCH(std::string, request);
    QFETCH(QString, statusLine);
    ServiceProcess service({"--max-connections", "1"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    // Half a request, not idle: it holds the one place once it is taken and
    // stays open.
    tcp::socket holder = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    net::write(holder, net::buffer(std::string_view("GET / HTTP/1.1\r\n")));
    // Gives the service time to take the connection; before that the place is not yet held.
    QTest::qWait(200);
    QVERIFY(!ClosedByService(holder));
    QCOMPARE(StatusOf(Send(service.Port(), std::string(Get)).bytes), 503);
    // Connected and sent while the service is stopped (the kernel takes the
    // connection), the request is there when the service takes it.
    service.SendSignal(SIGSTOP);
    // With the process stopped, the kernel still completes the connection and buffers the request.
    // The service then finds the version at once when it takes the connection, and can refuse in
    // the same one.
    tcp::socket refusedSocket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    net::write(refusedSocket, net::buffer(request));
    QTest::qWait(50);
    service.SendSignal(SIGCONT);
    const auto start = std::chrono::steady_clock::now();
    // Nothing is left to send, as the request went out above; this only reads until the service
    // closes. The time is counted from the moment the service was woken.
    RawResult refused{RawExchange(refusedSocket, {}, AnswerDeadline)};
    QVERIFY2(std::chrono::steady_clock::now() - start < AnswerDeadline - 1s,
             "the service held the connection");
    QVERIFY2(QString::fromStdString(refused.bytes).startsWith(statusLine + " "),
             refused.bytes.c_str());
    QVERIFY2(HasField(refused.bytes, "Retry-After: 5"), refused.bytes.c_str());
    QTRY_VERIFY2(service.Log().contains(" 503 0 connection refused at the connection cap"),
                 qPrintable(service.Log()));
}

void TestServiceEdge::crossSite_data()
{
    QTest::addColumn<std::string>("fields");
    QTest::addColumn<int>("status");
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    QTest::newRow("a form post of a tool") << form << 200;
    QTest::newRow("no content type") << std::string() << 200;
    // A browser sends "none" when the user, and not a page, started the request, so this one is
    // taken.
    QTest::newRow("Sec-Fetch-Site none (typed into the address bar)")
        << "Sec-Fetch-Site: none\r\n" + form << 200;
    QTest::newRow("Origin") << "Origin: https://evil.example\r\n" + form << 403;
    QTest::newRow("Sec-Fetch-Site cross-site") << "Sec-Fetch-Site: cross-site\r\n" + form << 403;
    QTest::newRow("text/plain, as a page's fetch sends")
        << std::string("Content-Type: text/plain\r\n") << 403;
    QTest::newRow("all three, as a browser sends them")
        << std::string("Origin: https://evil.example\r\nSec-Fetch-Site: cross-site\r\n"
                       "Content-Type: text/plain\r\n")
        << 403;
}

void TestServiceEdge::crossSite()
{
    QFETCH(std::string, fields);
    QFETCH(int, status);
    ServiceProcess service;
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    const RawResult result = Send(service.Port(), AddWith(fields, ValidBody("page", 300)));
    QCOMPARE(StatusOf(result.bytes), status);
    // The store is checked as well as the status: a refused add must not leave a score behind.
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(status == 200 ? 1 : 0));
    if (status == 403) {
        const std::string body = result.bytes.substr(result.bytes.find("\r\n\r\n") + 4);
        // Either wording will do, as the reasons differ between the checks. The count below holds
        // the body to a single line.
        QVERIFY2(body.find("refused") != std::string::npos ||
                     body.find("must be") != std::string::npos,
                 body.c_str());
        QCOMPARE(std::count(body.begin(), body.end(), '\n'), 1);
    }
    // The program's own post, byte for byte, is taken as ever.
    QCOMPARE(
        Exchange(service.Port(), ProgramPost(ValidBody("program", 310), service.Port())).status,
        200);
}

void TestServiceEdge::health()
{
    ServiceProcess service;
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // Returns the whole answer, not just the status, because the body's reason is checked too.
    const auto status = [&](ServiceProcess& of, const char* path) {
        return Exchange(of.Port(), SimpleRequest("GET", path));
    };
    QCOMPARE(status(service, "/healthz").status, 200);
    QCOMPARE(status(service, "/readyz").status, 200);
    QCOMPARE(Exchange(service.Port(), SimpleRequest("POST", "/readyz")).status, 405);
    {
        // A second service on the same database file, so the 503 comes from its read-only flag and
        // not from the store, which the first service has just reported ready.
        ServiceProcess readOnly({"--read-only"}, service.Database());
        QVERIFY2(readOnly.Running(), qPrintable(readOnly.Problem()));
        const HttpAnswer answer = status(readOnly, "/readyz");
        QCOMPARE(answer.status, 503);
        QVERIFY2(answer.body.find("read-only") != std::string::npos, answer.body.c_str());
    }

    // The file gone: adds cannot be stored, and /readyz says so (the page is
    // still served, so /healthz stays 200).
    QVERIFY(QFile::remove(QString::fromStdString(service.DatabasePath())));
    // Polled, because the running service may take a moment to notice that its file is gone.
    QTRY_COMPARE(status(service, "/readyz").status, 503);
    QVERIFY2(status(service, "/readyz").body.find("deleted or replaced") != std::string::npos,
             status(service, "/readyz").body.c_str());
    QCOMPARE(status(service, "/healthz").status, 200);
}

void TestServiceEdge::metrics()
{
    ServiceProcess service({"--proxy-from", "127.0.0.1", "--rate-limit", "1"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
    QCOMPARE(Exchange(service.Port(), AddWith({}, ValidBody("m", 300))).status, 200);
    // Another speed, so this is a new score and not a repeat of the one before.
    QCOMPARE(Exchange(service.Port(), AddWith({}, ValidBody("m", 301))).status, 429);
    // The limit of 1 is already used up here, so a 403 in place of a 429 shows that the web page
    // check comes before the rate limit. The two refusal counters below, at 1 each, rest on that
    // order.
    QCOMPARE(
        Exchange(service.Port(), AddWith("Origin: https://evil.example\r\n", ValidBody("m", 302)))
            .status,
        403);
    // The connections before are gone a moment after their answers: the
    // page's own is the one open then.
    // (Asked again until then; each fetch is a connection of its own.)
    HttpAnswer page;
    const auto giveUp = std::chrono::steady_clock::now() + 5s;
    // Leaves with the last page fetched, whether it matched or time ran out, so the check after
    // the loop can show that page when it fails.
    for (;;) {
        page = Exchange(service.Port(), SimpleRequest("GET", "/metrics"));
        if (page.body.find("quelvarin_connections_open 1\n") != std::string::npos ||
            std::chrono::steady_clock::now() > giveUp)
            break;
        QTest::qWait(20);
    }
    QVERIFY2(page.body.find("quelvarin_connections_open 1\n") != std::string::npos,
             page.body.c_str());
    QCOMPARE(page.status, 200);
    // Each line includes its line end, so a count of 1 cannot match the start of 10 or 15.
    // Fetching /metrics several times above does not disturb these lines.
    for (const char* line :
         {"quelvarin_http_requests_total{route=\"home\",code=\"200\"} 1\n",
          "quelvarin_http_requests_total{route=\"add\",code=\"429\"} 1\n",
          "quelvarin_adds_stored_total 1\n",
          "quelvarin_adds_refused_total{reason=\"rate_limited\"} 1\n",
          "quelvarin_adds_refused_total{reason=\"cross_site\"} 1\n",
          "quelvarin_commit_duration_seconds_count 1\n", "quelvarin_database_reachable 1\n"})
        QVERIFY2(page.body.find(line) != std::string::npos, (line + page.body).c_str());

    // A client behind the proxy is not loopback: no metrics for it.
    QCOMPARE(Exchange(service.Port(),
                      GetWith("X-Forwarded-For: 198.51.100.7\r\n").replace(4, 1, "/metrics"))
                 .status,
             403);
    // The peer is loopback both times; it is the address in the PROXY header that has to lie in
    // the allowed range.
    ServiceProcess allowed({"--proxy-from", "127.0.0.1", "--metrics-from", "198.51.100.0/24"});
    QVERIFY2(allowed.Running(), qPrintable(allowed.Problem()));
    QCOMPARE(
        Exchange(allowed.Port(), ProxyV1("198.51.100.7") + SimpleRequest("GET", "/metrics")).status,
        200);

    const QString promtool = QStandardPaths::findExecutable("promtool");
    // Skipping ends the test function, so this optional part has to stay behind all the other
    // checks.
    if (promtool.isEmpty())
        QSKIP("promtool (Debian's prometheus) is not installed");
    QProcess check;
    check.start(promtool, {"check", "metrics"});
    QVERIFY(check.waitForStarted());
    check.write(QByteArray::fromStdString(page.body));
    // promtool reads its input to the end, so without this it would wait for more until the 30 s
    // below ran out.
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(30000));
    const QString said = check.readAllStandardOutput() + check.readAllStandardError();
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, qPrintable(said));
    QVERIFY2(said.trimmed().isEmpty(), qPrintable(said)); // not even a lint remark
}

void TestServiceEdge::logLines_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("text") << "text";
    QTest::newRow("json") << "json";
}

// Each request's line tells how long it took and why it was refused; a
// forwarded client shows as itself.
void TestServiceEdge::logLines()
{
    QFETCH(QString, format);
    ServiceProcess service({"--log-format", format, "--proxy-from", "127.0.0.1"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
    // The nick holds a quote and a line end, either of which would break a log line if it got
    // there unescaped.
    QCOMPARE(Exchange(service.Port(), AddWith("Origin: https://evil.example\r\n"
                                              "X-Forwarded-For: 198.51.100.7\r\n",
                                              ValidBody("log\"\n", 300)))
                 .status,
             403);
    // The service is stopped before its log is read, so both requests' lines are already in it.
    QCOMPARE(service.Terminate(), 0);
    const QStringList lines = service.Log().split('\n', Qt::SkipEmptyParts);
    if (format == "text") {
        // Anchored at both ends: the reason must close the line, and the client must be the
        // forwarded address, not the proxy's.
        const QRegularExpression refused(
            R"(^\S+ 198\.51\.100\.7 POST /morvik/highscores\.pl 403 \d+ \d+us adds from web pages are refused \(Origin\)$)");
        QVERIFY2(!lines.filter(refused).isEmpty(), qPrintable(service.Log()));
        // The line ends right after the duration, so a request that was served carries no reason.
        QVERIFY2(!lines.filter(QRegularExpression(R"( GET / 200 \d+ \d+us$)")).isEmpty(),
                 qPrintable(service.Log()));
        return;
    }
    QList<QJsonObject> requests;
    // Every line is an object: the service's own messages too.
    for (const QString& line : lines) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
        QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), qPrintable(line));
        // Only request lines have a status; any other line must at least carry a message.
        if (document.object().contains("status"))
            requests << document.object();
        else
            QVERIFY2(document.object().contains("message"), qPrintable(line));
    }
    // Checked before the two are picked by index. They stand in the order sent, because the second
    // request went out only after the first was answered.
    QCOMPARE(requests.size(), 2);
    const QJsonObject& page = requests[0];
    QCOMPARE(page["method"].toString(), "GET");
    QCOMPARE(page["target"].toString(), "/");
    QCOMPARE(page["status"].toInt(), 200);
    QVERIFY(page["bytes"].toInt() > 0);
    // The default of -1 makes a missing or non-numeric duration fail. A default of 0 would let it
    // pass, since a very quick request may well show 0.
    QVERIFY(page["duration_us"].toInteger(-1) >= 0);
    QVERIFY(!page.contains("reason"));
    QVERIFY(page["time"].toString().endsWith('Z'));
    const QJsonObject& add = requests[1];
    QCOMPARE(add["client"].toString(), "198.51.100.7");
    QCOMPARE(add["status"].toInt(), 403);
    QCOMPARE(add["reason"].toString(), "adds from web pages are refused (Origin)");
}

// Runs the tests with a QCoreApplication and no display, which the event loop behind the QTRY_
// checks and QTest::qWait() needs.
QTEST_GUILESS_MAIN(TestServiceEdge)
#include "tst_ServiceEdge.moc"
