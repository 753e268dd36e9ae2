// The service runs a network thread per core, each with its own event loop
// and listening socket: the caps, the drain and the port must behave as one.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"

#include <QTest>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <sys/socket.h>

#include <optional>
#include <thread>
#include <vector>

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{

constexpr std::string_view KeptAliveGet = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";

// Opens `count` connections at once from four threads, each sending one
// kept-alive request; the connections that got their page, still open.
std::vector<tcp::socket> ServedAtOnce(net::io_context& io, std::uint16_t port, int count)
{
    std::vector<std::optional<tcp::socket>> sockets(static_cast<std::size_t>(count));
    std::vector<char> served(sockets.size(), 0);
    std::vector<std::jthread> clients;
    for (std::size_t t = 0; t < 4; ++t) {
        // Blocking calls on sockets of their own: io is never run.
        clients.emplace_back([&, t] {
            for (std::size_t i = t; i < sockets.size(); i += 4) {
                sockets[i].emplace(ConnectFrom(io, "127.0.0.2", "127.0.0.1", port));
                boost::system::error_code error;
                net::write(*sockets[i], net::buffer(KeptAliveGet), error);
                const std::string answer =
                    ReadUntil(*sockets[i], "</html>", std::chrono::seconds(5));
                served[i] = StatusOf(answer) == 200;
            }
        });
    }
    clients.clear();
    std::vector<tcp::socket> kept;
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        if (served[i])
            kept.push_back(std::move(*sockets[i]));
    }
    return kept;
}

// Whether the log says the service runs more than one network thread.
bool SeveralThreads(ServiceProcess& service)
{
    return !service.Log().contains("serving on 1 network thread");
}

} // namespace

class TestServiceThreads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void capsHoldAcrossThreads_data();
    void capsHoldAcrossThreads();
    void stopFinishesRequestsOnEveryThread();
    void takenPortIsRefused_data();
    void takenPortIsRefused();
};

void TestServiceThreads::initTestCase()
{
    RaiseOwnFileLimit();
}

void TestServiceThreads::capsHoldAcrossThreads_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("cap");

    QTest::newRow("per address") << QStringList{"--max-connections-per-address", "7"} << 7;
    QTest::newRow("in all") << QStringList{"--max-connections", "9",
                                           "--max-connections-per-address", "0"}
                            << 9;
}

void TestServiceThreads::capsHoldAcrossThreads()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, cap);

    ServiceProcess service(arguments);
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QTRY_VERIFY(service.Log().contains("network thread"));
    if (!SeveralThreads(service))
        qInfo("one network thread on this machine: the caps are checked on one");
    net::io_context io;
    // Twice: what the first connections counted is given back when they go,
    // whichever thread served them.
    for (int round = 0; round < 2; ++round) {
        std::vector<tcp::socket> served = ServedAtOnce(io, service.Port(), 64);
        QCOMPARE(int(served.size()), cap);
        served.clear();
        // Their closing reaches the service a moment later.
        QTRY_COMPARE(StatusOf([&] {
                         tcp::socket probe =
                             ConnectFrom(io, "127.0.0.2", "127.0.0.1", service.Port());
                         return RawExchange(probe, SimpleRequest("GET", "/"),
                                            std::chrono::milliseconds(2000));
                     }()),
                     200);
    }
}

void TestServiceThreads::stopFinishesRequestsOnEveryThread()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QTRY_VERIFY(service.Log().contains("network thread"));
    // Enough connections that the kernel gives some to every listening socket.
    constexpr int Connections = 48;
    net::io_context io;
    std::vector<tcp::socket> clients;
    std::vector<std::string> requests;
    for (int i = 0; i < Connections; ++i) {
        clients.push_back(ConnectFrom(io, "127.0.0.1", "127.0.0.1", service.Port()));
        // Served once, so that it is surely taken from the listening socket's
        // queue (those still queued go with the socket when it closes).
        boost::system::error_code error;
        net::write(clients.back(), net::buffer(KeptAliveGet), error);
        QVERIFY2(!error, error.message().c_str());
        QCOMPARE(StatusOf(ReadUntil(clients.back(), "</html>", std::chrono::seconds(5))), 200);
        requests.push_back(ProgramPost(ValidBody("drain" + std::to_string(i), 100 + i), 0));
        // All but its last byte now, the rest once the service is stopping.
        net::write(clients.back(), net::buffer(requests.back().data(), requests.back().size() - 1),
                   error);
        QVERIFY2(!error, error.message().c_str());
    }
    service.SendSigterm();
    QTRY_VERIFY(service.Log().contains("stopping on SIGTERM"));
    for (int i = 0; i < Connections; ++i) {
        boost::system::error_code error;
        net::write(clients[i], net::buffer(&requests[i].back(), 1), error);
        QVERIFY2(!error, error.message().c_str());
    }
    for (int i = 0; i < Connections; ++i) {
        const std::string answer = RawExchange(clients[i], {}, std::chrono::seconds(5));
        QVERIFY2(StatusOf(answer) == 200 && answer.find("score stored") != std::string::npos,
                 answer.c_str());
    }
    QCOMPARE(service.WaitForExit(), 0);
}

void TestServiceThreads::takenPortIsRefused_data()
{
    QTest::addColumn<bool>("shareable");
    // A socket that would share the port with anyone who asks must not make
    // the service share it.
    QTest::newRow("a plain listener") << false;
    QTest::newRow("a listener with SO_REUSEPORT") << true;
}

void TestServiceThreads::takenPortIsRefused()
{
    QFETCH(bool, shareable);

    net::io_context io;
    tcp::acceptor taken(io, tcp::v4());
    if (shareable) {
        const int on = 1;
        QCOMPARE(::setsockopt(taken.native_handle(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
    }
    taken.bind(tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    taken.listen();
    const QString port = QString::number(taken.local_endpoint().port());

    ServiceProcess service({"--listen", "127.0.0.1:" + port}, {}, ServiceProcess::Wait::No);
    QCOMPARE(service.WaitForExit(), 1);
    QVERIFY2(service.Log().contains("Address already in use"), qPrintable(service.Log()));

    // Nor does a second instance share the first one's port.
    taken.close();
    ServiceProcess first;
    QVERIFY2(first.Running(), qPrintable(first.Problem()));
    ServiceProcess second({"--listen", "127.0.0.1:" + QString::number(first.Port())}, {},
                          ServiceProcess::Wait::No);
    QCOMPARE(second.WaitForExit(), 1);
    QVERIFY2(second.Log().contains("Address already in use"), qPrintable(second.Log()));
    QCOMPARE(Exchange(first.Port(), SimpleRequest("GET", "/")).status, 200);
}

QTEST_GUILESS_MAIN(TestServiceThreads)
#include "tst_ServiceThreads.moc"
