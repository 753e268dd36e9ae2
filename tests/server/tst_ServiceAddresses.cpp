// Which clients count as one: an IPv6 client by its /64, an IPv4 client of a
// dual-stack socket by its IPv4 address; and that what the service keeps per
// client stays small (that it is given back a minute on is tested on
// RateLimiter, with a clock). Runs in a network namespace of its own, where
// the test can give the loopback device the addresses it needs.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <boost/asio/write.hpp>

#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdio>
#include <vector>

#ifndef IPV6_FREEBIND
#define IPV6_FREEBIND 78
#endif

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{

// Loopback addresses the test sends from: three of one /64, one of another.
const char* const Addresses[] = {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2::3",
                                 "2001:db8:1:3::1"};

std::string DestinationFor(const QString& source)
{
    return source.contains(':') ? "::1" : "127.0.0.1";
}

// Every address of this /32 is the loopback's, as if each were a client of its own.
constexpr const char* ManyNetworks = "2001:db8::/32";

// An address in the /64 numbered `network` of ManyNetworks.
std::string AddressInNetwork(std::uint32_t network)
{
    char text[64];
    std::snprintf(text, sizeof text, "2001:db8:%x:%x::1", network >> 16, network & 0xFFFF);
    return text;
}

// One add, refused for its body once the rate limit has counted it, from
// `source`; its status, read as soon as the service has closed the connection.
int AddFrom(net::io_context& io, const std::string& source, std::uint16_t port)
{
    tcp::socket socket(io, tcp::v6());
    const int on = 1;
    ::setsockopt(socket.native_handle(), IPPROTO_IPV6, IPV6_FREEBIND, &on, sizeof on);
    const timeval deadline{10, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
    socket.bind(tcp::endpoint(net::ip::make_address(source), 0));
    socket.connect(tcp::endpoint(net::ip::make_address("::1"), port));
    net::write(socket, net::buffer(std::string_view("POST /morvik/highscores.pl HTTP/1.1\r\n"
                                                    "Host: x\r\nConnection: close\r\n"
                                                    "Content-Length: 1\r\n\r\nx")));
    std::string answer;
    char chunk[1024];
    for (;;) {
        boost::system::error_code error;
        const std::size_t got = socket.read_some(net::buffer(chunk), error);
        answer.append(chunk, got);
        if (error)
            break;
    }
    return StatusOf(answer);
}

} // namespace

class TestServiceAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rateLimitCountsPerClient_data();
    void rateLimitCountsPerClient();
    void connectionCapCountsPerClient();
    void rateLimitMemoryPerClientIsSmall();
};

void TestServiceAddresses::initTestCase()
{
    // Only this thread, and the processes it starts, move to the new namespace.
    if (::unshare(CLONE_NEWNET) != 0)
        QSKIP("no private network namespace here (unshare -n needs CAP_SYS_ADMIN): "
              "IPv6 /64 keys are not tested");
    QCOMPARE(QProcess::execute("ip", {"link", "set", "lo", "up"}), 0);
    for (const char* address : Addresses)
        QCOMPARE(QProcess::execute(
                     "ip", {"-6", "addr", "add", QString(address) + "/64", "dev", "lo", "nodad"}),
                 0);
    QCOMPARE(QProcess::execute("ip", {"-6", "route", "add", "local", ManyNetworks, "dev", "lo"}),
             0);
}

void TestServiceAddresses::rateLimitCountsPerClient_data()
{
    QTest::addColumn<QStringList>("sources"); // one add from each, in turn
    QTest::addColumn<QList<int>>("statuses");

    // --rate-limit 2
    QTest::newRow("addresses of one /64 share it")
        << QStringList{Addresses[0], Addresses[1], Addresses[2], Addresses[0]}
        << QList<int>{200, 200, 429, 429};
    QTest::newRow("another /64 has its own")
        << QStringList{Addresses[0], Addresses[1], Addresses[3], Addresses[3], Addresses[2]}
        << QList<int>{200, 200, 200, 200, 429};
    QTest::newRow("IPv4 addresses count one by one")
        << QStringList{"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.1"}
        << QList<int>{200, 200, 200, 200, 200};
    QTest::newRow("one IPv4 address")
        << QStringList{"127.0.0.5", "127.0.0.5", "127.0.0.5"} << QList<int>{200, 200, 429};
}

void TestServiceAddresses::rateLimitCountsPerClient()
{
    QFETCH(QStringList, sources);
    QFETCH(QList<int>, statuses);
    ServiceProcess service({"--listen", "[::]:0", "--rate-limit", "2"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    QList<int> seen;
    for (int i = 0; i < sources.size(); ++i) {
        tcp::socket client =
            ConnectFrom(io, sources[i].toStdString(), DestinationFor(sources[i]), service.Port());
        net::write(client, net::buffer(ProgramPost(ValidBody("n" + std::to_string(i), 100 + i),
                                                   service.Port())));
        seen << StatusOf(ReadAnswer(client, std::chrono::seconds(10)));
    }
    QCOMPARE(seen, statuses);
}

void TestServiceAddresses::connectionCapCountsPerClient()
{
    ServiceProcess service({"--listen", "[::]:0", "--max-connections-per-address", "2"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    // Two kept-alive connections from one /64 fill its share.
    std::vector<tcp::socket> held;
    for (const char* source : {Addresses[0], Addresses[1]}) {
        held.push_back(ConnectFrom(io, source, "::1", service.Port()));
        net::write(held.back(), net::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
        QCOMPARE(StatusOf(ReadAnswer(held.back(), std::chrono::seconds(5))), 200);
    }
    const std::pair<const char*, int> others[] = {
        {Addresses[2], 503}, // same /64
        {Addresses[3], 200}, // another /64
        {"127.0.0.1", 200},
    };
    for (const auto& [source, status] : others) {
        tcp::socket client = ConnectFrom(io, source, DestinationFor(source), service.Port());
        const std::string answer = RawExchange(client, SimpleRequest("GET", "/"));
        // Past the cap the connection is closed at once, with a 503 when it fits.
        QCOMPARE(StatusOf(answer) == 0 ? 503 : StatusOf(answer), status);
    }
}

void TestServiceAddresses::rateLimitMemoryPerClientIsSmall()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's allocator keeps what is freed: the service's size tells nothing");
#endif
    ServiceProcess service({"--listen", "[::]:0", "--rate-limit", "2"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    // Warm up the threads' allocators, then take the service's size. Its log
    // is read as it goes: a full pipe would stop it.
    const auto add = [&](std::uint32_t network) {
        if (network % 100 == 0)
            QCoreApplication::processEvents();
        return AddFrom(io, AddressInNetwork(network), service.Port());
    };
    for (std::uint32_t network = 0; network < 1000; ++network)
        QCOMPARE(add(network), 400);
    const std::size_t before = service.MemoryKiB("VmRSS");

    // Many networks within a minute (more than it keeps, 65536, take a minute
    // to send here; the cap itself is tested on RateLimiter).
    constexpr std::uint32_t Networks = 20'000;
    std::size_t most = before;
    QElapsedTimer timer;
    timer.start();
    for (std::uint32_t network = 1000; network < 1000 + Networks; ++network) {
        QCOMPARE(add(network), 400);
        if (network % 1000 == 0)
            most = std::max(most, service.MemoryKiB("VmRSS"));
    }
    const qint64 floodMs = timer.elapsed();
    qInfo("%u networks in %lld ms: service resident %zu KiB before, %zu KiB at most", Networks,
          floodMs, before, most);
    // The newest networks are still counted: a third add is refused.
    QCOMPARE(add(1000 + Networks - 1), 400);
    QCOMPARE(add(1000 + Networks - 1), 429);
    most = std::max(most, service.MemoryKiB("VmRSS"));

    // Some 200 bytes a network.
    QVERIFY2(most <= before + 8 * 1024, qPrintable(QString::number(most - before)));
}

QTEST_GUILESS_MAIN(TestServiceAddresses)
#include "tst_ServiceAddresses.moc"
