// Which clients count as one: an IPv6 client by its /64, an IPv4 client of a
// dual-stack socket by its IPv4 address. Runs in a network namespace of its
// own, where the test can give the loopback device the addresses it needs.
#include "ClientSockets.h"
#include "HttpExchange.h"
#include "ServiceProcess.h"

#include <QProcess>
#include <QTest>

#include <boost/asio/write.hpp>

#include <sched.h>

#include <vector>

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

} // namespace

class TestServiceAddresses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rateLimitCountsPerClient_data();
    void rateLimitCountsPerClient();
    void connectionCapCountsPerClient();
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

QTEST_GUILESS_MAIN(TestServiceAddresses)
#include "tst_ServiceAddresses.moc"
