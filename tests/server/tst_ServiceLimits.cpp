// The service under clients that try to take more than their share: many idle
// connections, requests sent without reading the answers, a flood of refused
// adds, and connections that hold a stopping service.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"
#include "StoredScores.h"

#include <QElapsedTimer>
#include <QTest>

#include <boost/asio/write.hpp>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{

constexpr std::string_view KeptAliveGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// A connection the service has taken up: one request answered on it, kept alive.
tcp::socket ServedConnection(net::io_context& io, std::uint16_t port)
{
    tcp::socket socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", port);
    net::write(socket, net::buffer(KeptAliveGet));
    ReadUntil(socket, "</html>", std::chrono::seconds(5));
    return socket;
}

// Milliseconds until the kept-alive `socket` gets its next answer, or -1.
qint64 MillisecondsToAnswer(tcp::socket& socket)
{
    QElapsedTimer timer;
    timer.start();
    boost::system::error_code error;
    net::write(socket, net::buffer(KeptAliveGet), error);
    const std::string answer = ReadUntil(socket, "</html>", std::chrono::seconds(5));
    return StatusOf(answer) == 200 && answer.find("</html>") != std::string::npos ? timer.elapsed()
                                                                                  : -1;
}

// Sends `request` `times` times without reading, for as long as the service
// takes them within a second; how many went out whole.
int SendWithoutReading(tcp::socket& socket, const std::string& request, int times)
{
    socket.non_blocking(true);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    int sent = 0;
    std::size_t offset = 0;
    while (sent < times && std::chrono::steady_clock::now() < end) {
        boost::system::error_code error;
        offset +=
            socket.write_some(net::buffer(request.data() + offset, request.size() - offset), error);
        if (offset == request.size()) {
            ++sent;
            offset = 0;
        }
        if (error == net::error::would_block)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        else if (error)
            break;
    }
    socket.non_blocking(false);
    return sent;
}

// What a client that floods one request got, and what the service took for it.
struct Flood {
    std::string answer;
    std::size_t sentBytes = 0;
    std::size_t peakResidentKiB = 0; // of the service, sampled while the flood ran
};

// Sends `prefix`, `unit` `count` times, then `suffix`, as fast as the service
// takes them, while reading its answer until it closes the connection.
Flood SendFlood(const ServiceProcess& service, const std::string& prefix, const std::string& unit,
                std::size_t count, const std::string& suffix)
{
    net::io_context io;
    tcp::socket socket = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    socket.non_blocking(true);
    const int fd = socket.native_handle();
    std::atomic<bool> stop = false;
    std::atomic<std::size_t> sent = 0;
    std::thread writer([&] {
        std::string units;
        while (units.size() < 64 * 1024)
            units += unit;
        const std::size_t unitsPerPiece = units.size() / unit.size();
        const auto sendAll = [&](std::string_view bytes) {
            while (!bytes.empty() && !stop) {
                const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN)
                    return false;
                if (n < 0) {
                    pollfd writable{fd, POLLOUT, 0};
                    ::poll(&writable, 1, 100);
                    continue;
                }
                bytes.remove_prefix(static_cast<std::size_t>(n));
                sent += static_cast<std::size_t>(n);
            }
            return !stop;
        };
        bool open = sendAll(prefix);
        for (std::size_t left = count; open && left > 0;) {
            const std::size_t piece = std::min(left, unitsPerPiece);
            open = sendAll(std::string_view(units).substr(0, piece * unit.size()));
            left -= piece;
        }
        if (open)
            sendAll(suffix);
    });
    Flood flood;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    char chunk[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        flood.peakResidentKiB = std::max(flood.peakResidentKiB, service.MemoryKiB("VmRSS"));
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            flood.answer.append(chunk, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EAGAIN)
            break;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop = true;
    writer.join();
    flood.sentBytes = sent;
    return flood;
}

// One chunked add of `body`, its chunk carrying an extension of
// `extensionBytes` and its trailer `trailerLines` fields of 24 bytes each.
Flood SendChunkedAdd(const ServiceProcess& service, const std::string& body, qint64 extensionBytes,
                     qint64 trailerLines)
{
    const std::string head = "POST /morvik/highscores.pl HTTP/1.1\r\nHost: x\r\n"
                             "Connection: close\r\nTransfer-Encoding: chunked\r\n\r\n" +
                             QByteArray::number(qulonglong(body.size()), 16).toStdString();
    const std::string fill = "X-Fill: 0123456789abcd\r\n";
    if (extensionBytes == 0)
        return SendFlood(service, head + "\r\n" + body + "\r\n0\r\n", fill,
                         std::size_t(trailerLines), "\r\n");
    std::string trailer;
    for (qint64 line = 0; line < trailerLines; ++line)
        trailer += fill;
    return SendFlood(service, head + ";x=", "a", std::size_t(extensionBytes),
                     "\r\n" + body + "\r\n0\r\n" + trailer + "\r\n");
}

} // namespace

class TestServiceLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void idleConnectionsLeaveRoomForOthers_data();
    void idleConnectionsLeaveRoomForOthers();
    void clientThatDoesNotReadIsNotReadEither();
    void refusedAddsAreLoggedOnceAMinute();
    void chunkFloodsAreCutOff_data();
    void chunkFloodsAreCutOff();
    void stoppingClosesStalledConnectionsAtOnce_data();
    void stoppingClosesStalledConnectionsAtOnce();
    void secondSignalEndsAtOnce();
};

void TestServiceLimits::initTestCase()
{
    RaiseOwnFileLimit();
}

void TestServiceLimits::idleConnectionsLeaveRoomForOthers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("idleFrom");
    QTest::addColumn<int>("newClientStatus"); // a new connection from 127.0.0.1; 0: closed at once

    // With 256 files the service takes 192 connections.
    QTest::newRow("one address past its cap") << QStringList() << "127.0.0.2" << 200;
    QTest::newRow("all connections taken, per-address cap off")
        << QStringList{"--max-connections-per-address", "0"} << "127.0.0.2" << 503;
}

void TestServiceLimits::idleConnectionsLeaveRoomForOthers()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, idleFrom);
    QFETCH(int, newClientStatus);

    // As under a unit whose soft limit is 256: the service cannot raise it past the hard one.
    ServiceProcess service(arguments, {}, ServiceProcess::Wait::UntilListening,
                           {"prlimit", "--nofile=256:256", "--"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QTRY_VERIFY2(service.Log().contains("open-file limit 256"), qPrintable(service.Log()));
    net::io_context io;
    tcp::socket kept = ServedConnection(io, service.Port());

    std::vector<tcp::socket> idle;
    for (int i = 0; i < 400; ++i)
        idle.push_back(ConnectFrom(io, idleFrom.toStdString(), "127.0.0.1", service.Port()));

    // A client served before keeps being served, within a second.
    const qint64 ms = MillisecondsToAnswer(kept);
    QVERIFY2(ms >= 0 && ms < 1000, qPrintable(QString::number(ms)));
    // A new client from elsewhere gets its page, or a 503 at once when every
    // connection is taken.
    QElapsedTimer timer;
    timer.start();
    tcp::socket fresh = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    const std::string answer =
        RawExchange(fresh, SimpleRequest("GET", "/"), std::chrono::milliseconds(2000));
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(StatusOf(answer), newClientStatus);

    // Idle connections past the caps were closed at once, with a 503 when it fitted.
    int closed = 0;
    for (tcp::socket& socket : idle) {
        const std::string refused = ReadUntil(socket, "\n\n", std::chrono::milliseconds(1));
        if (!refused.empty() || ClosedByService(socket)) {
            QVERIFY2(refused.empty() || StatusOf(refused) == 503, refused.c_str());
            ++closed;
        }
    }
    QVERIFY2(closed >= 400 - 192, qPrintable(QString::number(closed)));
    QVERIFY(!service.Log().contains("Too many open files"));

    // Once they are gone, their room is free again.
    idle.clear();
    QTRY_COMPARE(StatusOf([&] {
                     tcp::socket again = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
                     return RawExchange(again, SimpleRequest("GET", "/"),
                                        std::chrono::milliseconds(2000));
                 }()),
                 200);
}

void TestServiceLimits::clientThatDoesNotReadIsNotReadEither()
{
    // All 3,000 on one connection: no cap on a connection's requests.
    ServiceProcess service({"--max-requests-per-connection", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    tcp::socket greedy = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    const int sent = SendWithoutReading(greedy, std::string(KeptAliveGet), 3000);
    QCOMPARE(sent, 3000);

    // What the service queued for it is a few answers, not megabytes.
    QTest::qWait(500);
    const auto queued = ServiceSendQueue(service.Port(), greedy.local_endpoint().port());
    QVERIFY(queued.has_value());
    QVERIFY2(*queued <= 64 * 1024, qPrintable(QString::number(*queued)));

    // Once it reads, every request it got through is answered, and others were served all along.
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
    std::string answers;
    const auto answered = [&] {
        answers += ReadUntil(greedy, {}, std::chrono::milliseconds(50));
        std::size_t count = 0;
        for (std::size_t at = answers.find("HTTP/1.1 200"); at != std::string::npos;
             at = answers.find("HTTP/1.1 200", at + 1))
            ++count;
        return count;
    };
    QTRY_COMPARE_WITH_TIMEOUT(answered(), std::size_t(sent), 20000);
}

void TestServiceLimits::refusedAddsAreLoggedOnceAMinute()
{
    ServiceProcess service({"--rate-limit", "2"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    tcp::socket flood = ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port());
    // The program's post, over and over on one connection, as fast as the answers come.
    int refused = 0;
    for (int i = 0; i < 500; ++i) {
        std::string request = ProgramPost(ValidBody("flood", 100 + i), service.Port());
        net::write(flood, net::buffer(request));
        const std::string answer = ReadAnswer(flood, std::chrono::seconds(5));
        refused += StatusOf(answer) == 429 ? 1 : 0;
    }
    QCOMPARE(refused, 498);
    QCOMPARE(StoredScores(service.DatabasePath()).size(), std::size_t(2));
    QCOMPARE(service.Terminate(), 0); // and with it every line it wrote
    const QStringList lines = service.Log().split('\n');
    QCOMPARE(lines.filter(" 429 ").size(), 1);
    QCOMPARE(lines.filter(" 200 ").size(), 2);
}

void TestServiceLimits::chunkFloodsAreCutOff_data()
{
    QTest::addColumn<qint64>("extensionBytes"); // of the one chunk, which holds a valid score
    QTest::addColumn<qint64>("trailerLines");   // "X-Fill: ...": 24 bytes each
    QTest::addColumn<int>("status");

    QTest::newRow("extension and trailer within the caps") << qint64(900) << qint64(100) << 200;
    QTest::newRow("extension over 1 KiB") << qint64(1100) << qint64(0) << 400;
    QTest::newRow("extension of 500 MB") << qint64(500'000'000) << qint64(0) << 400;
    QTest::newRow("trailer over 4 KiB") << qint64(0) << qint64(200) << 400;
    QTest::newRow("trailer of 101 fields") << qint64(0) << qint64(101) << 400;
    QTest::newRow("trailer of 100 MB") << qint64(0) << qint64(100'000'000 / 24) << 400;
}

void TestServiceLimits::chunkFloodsAreCutOff()
{
    QFETCH(qint64, extensionBytes);
    QFETCH(qint64, trailerLines);
    QFETCH(int, status);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // The first add costs what any first request does (thread caches, the
    // database's pages, a sanitizer's records of call sites it had not seen):
    // only what the flood holds beyond that is the flood's.
    QCOMPARE(StatusOf(SendChunkedAdd(service, ValidBody("warm", 235), 900, 100).answer), 200);
    const std::size_t residentBefore = service.MemoryKiB("VmRSS");
    const std::size_t mostBefore = service.MemoryKiB("VmHWM");
    QVERIFY(residentBefore > 0);

    const Flood flood =
        SendChunkedAdd(service, ValidBody("flood", 234), extensionBytes, trailerLines);
    const std::size_t residentAfter = service.MemoryKiB("VmRSS");
    const std::size_t mostAfter = service.MemoryKiB("VmHWM");
    qInfo("sent %zu bytes; service resident %zu KiB before, %zu KiB at most while, %zu KiB "
          "after; its peak %zu KiB before, %zu KiB after",
          flood.sentBytes, residentBefore, flood.peakResidentKiB, residentAfter, mostBefore,
          mostAfter);

    QVERIFY2(StatusOf(flood.answer) == status, flood.answer.c_str());
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(status == 200 ? 2 : 1));
    // What one connection may make the service hold is a few KiB, whatever is sent.
    constexpr std::size_t SlackKiB = 4 * 1024;
    QVERIFY(flood.peakResidentKiB <= residentBefore + SlackKiB);
    QVERIFY(mostAfter <= std::max(mostBefore, residentBefore) + SlackKiB);
    QVERIFY(residentAfter <= residentBefore + SlackKiB);
}

void TestServiceLimits::stoppingClosesStalledConnectionsAtOnce_data()
{
    QTest::addColumn<QString>("stall");
    QTest::newRow("idle after an answer") << "idle";
    QTest::newRow("half-sent head") << "half head";
    QTest::newRow("requests without reading") << "not reading";
}

void TestServiceLimits::stoppingClosesStalledConnectionsAtOnce()
{
    QFETCH(QString, stall);
    ServiceProcess service({"--timeout", "60"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    tcp::socket client = ServedConnection(io, service.Port());
    if (stall == "half head")
        net::write(client, net::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\nX-Half: ")));
    if (stall == "not reading")
        QCOMPARE(SendWithoutReading(client, std::string(KeptAliveGet), 3000), 3000);

    QElapsedTimer timer;
    timer.start();
    service.SendSigterm();
    QCOMPARE(service.WaitForExit(), 0);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
}

void TestServiceLimits::secondSignalEndsAtOnce()
{
    ServiceProcess service({"--timeout", "60"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    // Taken up by the service before the signal, then left half-sent.
    tcp::socket half = ServedConnection(io, service.Port());
    net::write(half, net::buffer(std::string_view("GET / HTTP/1.1\r\n")));
    service.SendSigterm();
    QTRY_VERIFY(service.Log().contains("stopping"));

    QElapsedTimer timer;
    timer.start();
    service.SendSignal(SIGINT);
    service.WaitForExit();
    // Well before the grace of the first signal would have let it end, and
    // without the last line of a normal end.
    QVERIFY2(timer.elapsed() < 500, qPrintable(QString::number(timer.elapsed())));
    QVERIFY2(!service.Log().contains("stopped"), qPrintable(service.Log()));
}

QTEST_GUILESS_MAIN(TestServiceLimits)
#include "tst_ServiceLimits.moc"
