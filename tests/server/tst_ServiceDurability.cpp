// The service under crashes, restarts, crowds and slow clients, several
// instances on one database, and a database server that goes away.
#include "HttpExchange.h"
#include "PostgresServer.h"
#include "ServiceProcess.h"
#include "StoredScores.h"
#include "TestStore.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QTest>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{

std::string TablePage(const ServiceProcess& service)
{
    return Exchange(service.Port(), SimpleRequest("GET", "/morvik/highscores.pl?op=show")).body;
}

tcp::socket ConnectTo(net::io_context& io, std::uint16_t port)
{
    tcp::socket socket(io);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    return socket;
}

// A connection the service has taken up: one request answered on it, kept alive.
tcp::socket ServedConnection(net::io_context& io, std::uint16_t port)
{
    tcp::socket socket = ConnectTo(io, port);
    net::write(socket, net::buffer(std::string_view("GET / HTTP/1.1\r\nHost: x\r\n\r\n")));
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(socket, buffer, response);
    return socket;
}

// Whether the service has closed this connection (reads to its end, or fails).
bool ClosedByService(tcp::socket& socket)
{
    socket.non_blocking(true);
    char byte;
    boost::system::error_code error;
    const std::size_t read = socket.read_some(net::buffer(&byte, 1), error);
    return error != net::error::would_block && (error || read == 0);
}

} // namespace

class TestServiceDurability : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restartKeepsScores();
    void answeredScoresSurviveKill9();
    void concurrentAddsAreAllStored();
    void dribblingClientIsCutOffWhileOthersAreServed();
    void stopSignalFinishesTheRequestUnderWay_data();
    void stopSignalFinishesTheRequestUnderWay();
    void instancesOnOneDatabaseServeOneTable();
    void databaseServerAwayAndBack();
    void repeatIsStoredOnce_data();
    void repeatIsStoredOnce();
};

void TestServiceDurability::initTestCase()
{
    qInfo("scores in %s", TestingPostgres() ? "PostgreSQL" : "SQLite");
}

void TestServiceDurability::restartKeepsScores()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("keeper", 345), 0)).status, 200);
    QCOMPARE(service.Terminate(), 0);

    QVERIFY2(service.Restart(), qPrintable(service.Problem()));
    QVERIFY(TablePage(service).find("\">keeper</a></td><td class=\"speed\">345<") !=
            std::string::npos);
}

void TestServiceDurability::answeredScoresSurviveKill9()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    // Several clients post at once, so some answers come from shared commits;
    // the kill follows the last answer at once.
    constexpr int Clients = 4, Each = 20;
    std::atomic<int> answered{0};
    std::vector<std::jthread> clients;
    for (int c = 0; c < Clients; ++c) {
        clients.emplace_back([&, c] {
            for (int i = 0; i < Each; ++i) {
                const auto body =
                    ValidBody("k" + std::to_string(c) + "_" + std::to_string(i), 50 + i);
                if (Exchange(service.Port(), ProgramPost(body, 0)).status == 200)
                    ++answered;
            }
        });
    }
    clients.clear();
    service.Kill();
    QCOMPARE(answered.load(), Clients * Each);
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(Clients * Each));
}

void TestServiceDurability::concurrentAddsAreAllStored()
{
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    constexpr int Clients = 8, Each = 25;
    std::atomic<int> answered{0};
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < Each; ++i) {
                    if (Exchange(service.Port(),
                                 ProgramPost(ValidBody("c" + std::to_string(c), 100 + i), 0))
                            .status == 200)
                        ++answered;
                }
            });
        }
    }
    QCOMPARE(answered.load(), Clients * Each);
    const auto stored = StoredScores(service.Database());
    QCOMPARE(stored.size(), std::size_t(Clients * Each));
    // Each client's best is its last score.
    const std::string page = TablePage(service);
    for (int c = 0; c < Clients; ++c) {
        const std::string row = "\">c" + std::to_string(c) + "</a></td><td class=\"speed\">" +
                                std::to_string(100 + Each - 1);
        QVERIFY2(page.find(row) != std::string::npos, row.c_str());
    }
}

void TestServiceDurability::dribblingClientIsCutOffWhileOthersAreServed()
{
    ServiceProcess service({"--timeout", "2"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    tcp::socket dribbler = ConnectTo(io, service.Port());
    const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(200, 'z');

    // One byte every 100 ms: the head would take over 20 s, far past the
    // 2 s time-out, and it never ends with the blank line anyway.
    bool cutOff = false;
    int servedMeanwhile = 0;
    for (std::size_t sent = 0; sent < head.size() && !cutOff; ++sent) {
        boost::system::error_code error;
        net::write(dribbler, net::buffer(&head[sent], 1), error);
        cutOff = error || ClosedByService(dribbler);
        if (!cutOff && Exchange(service.Port(), SimpleRequest("GET", "/")).status == 200)
            ++servedMeanwhile;
        QTest::qSleep(100);
    }
    QVERIFY2(cutOff, "the slow client was never cut off");
    QVERIFY(servedMeanwhile >= 5);
    QCOMPARE(Exchange(service.Port(), SimpleRequest("GET", "/")).status, 200);
}

void TestServiceDurability::stopSignalFinishesTheRequestUnderWay_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    // An interrupt from the terminal stops it the same way (a hang-up does not).
    QTest::newRow("SIGINT") << SIGINT;
}

void TestServiceDurability::stopSignalFinishesTheRequestUnderWay()
{
    QFETCH(int, signal);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    net::io_context io;
    tcp::socket idle = ServedConnection(io, service.Port());
    tcp::socket posting = ServedConnection(io, service.Port());
    const std::string request = ProgramPost(ValidBody("lastone", 321), 0);
    const std::size_t half = request.size() - 10;
    net::write(posting, net::buffer(request.data(), half));

    // Told to stop while the request is on its way: the rest still arrives in time.
    service.SendSignal(signal);
    net::write(posting, net::buffer(request.data() + half, request.size() - half));
    std::string answer;
    boost::system::error_code error;
    net::read(posting, net::dynamic_buffer(answer), error);
    QVERIFY2(answer.rfind("HTTP/1.0 200 OK", 0) == 0, answer.c_str());
    QTRY_VERIFY(ClosedByService(idle)); // nothing came on this one: closed
    const int exitCode = service.WaitForExit();
    QVERIFY2(exitCode == 0, qPrintable(service.Log()));
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(1));
}

void TestServiceDurability::instancesOnOneDatabaseServeOneTable()
{
    // Started together on a database nobody has opened yet: all of them start.
    ServiceProcess a({"--rate-limit", "0"}, {}, ServiceProcess::Wait::No);
    QVERIFY2(!a.Database().empty(), qPrintable(a.Problem()));
    ServiceProcess b({"--rate-limit", "0"}, a.Database(), ServiceProcess::Wait::No);
    ServiceProcess c({"--rate-limit", "0"}, a.Database(), ServiceProcess::Wait::No);
    for (ServiceProcess* service : {&a, &b, &c})
        QVERIFY2(service->AwaitListening(), qPrintable(service->Problem()));
    c.Terminate();

    // Both pages are cached before the adds, so each has to notice the other's.
    const std::string before = TablePage(a);
    QCOMPARE(TablePage(b), before);

    constexpr int Clients = 8, Each = 25;
    const std::array<const ServiceProcess*, 2> instances{&a, &b};
    std::atomic<int> answered{0};
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < Clients; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < Each; ++i) {
                    const ServiceProcess& to = *instances[(c + i) % 2];
                    if (Exchange(to.Port(),
                                 ProgramPost(ValidBody("p" + std::to_string(c), 100 + i), 0))
                            .status == 200)
                        ++answered;
                }
            });
        }
    }
    QCOMPARE(answered.load(), Clients * Each);
    QCOMPARE(StoredScores(a.Database()).size(), std::size_t(Clients * Each));

    // Within a second both show the same table, with every client's best.
    QTRY_VERIFY_WITH_TIMEOUT(TablePage(a) == TablePage(b), 1000);
    const std::string page = TablePage(a);
    for (int c = 0; c < Clients; ++c) {
        const std::string row = "\">p" + std::to_string(c) + "</a></td><td class=\"speed\">" +
                                std::to_string(100 + Each - 1);
        QVERIFY2(page.find(row) != std::string::npos, row.c_str());
    }

    // One more through b alone while a's page is cached: a shows it within a second too.
    QCOMPARE(Exchange(b.Port(), ProgramPost(ValidBody("last", 999), 0)).status, 200);
    QTRY_VERIFY_WITH_TIMEOUT(TablePage(a).find("\">last</a></td>") != std::string::npos, 1000);
}

void TestServiceDurability::databaseServerAwayAndBack()
{
    if (!TestingPostgres())
        QSKIP("an SQLite file has no server to go away");
    PostgresServer& server = TestPostgresServer();
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("before", 111), 0)).status, 200);
    const std::string page = TablePage(service);
    QVERIFY(page.find("\">before</a></td>") != std::string::npos);

    QVERIFY2(server.Stop(), qPrintable(server.Problem()));
    const auto restart = qScopeGuard([&] {
        if (!server.Running())
            server.Start();
    });
    // Away: adds are refused with a reason, the table is the last good one.
    for (int i = 0; i < 5; ++i) {
        const HttpAnswer refused =
            Exchange(service.Port(), ProgramPost(ValidBody("away", 200 + i), 0));
        QCOMPARE(refused.status, 503);
        QCOMPARE(std::count(refused.body.begin(), refused.body.end(), '\n'), 1);
        QCOMPARE(TablePage(service), page);
    }

    QVERIFY2(server.Start(), qPrintable(server.Problem()));
    // Back: it reconnects by itself. Until it has, an add may still get 503,
    // never anything else.
    int stored = 0;
    const QDeadlineTimer deadline(15000);
    for (int status = 0; status != 200;) {
        QVERIFY2(!deadline.hasExpired(), "no 200 within 15 s of the server's return");
        status = Exchange(service.Port(), ProgramPost(ValidBody("after", 300), 0)).status;
        QVERIFY2(status == 200 || status == 503, qPrintable(QString::number(status)));
        if (status == 503)
            QTest::qWait(100);
    }
    for (stored = 1; stored < 6; ++stored)
        QCOMPARE(Exchange(service.Port(), ProgramPost(ValidBody("after", 300 + stored), 0)).status,
                 200);
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(1 + stored));
    QTRY_VERIFY(TablePage(service).find("\">after</a></td>") != std::string::npos);
    QCOMPARE(service.Terminate(), 0);
}

void TestServiceDurability::repeatIsStoredOnce_data()
{
    QTest::addColumn<QStringList>("posts"); // "nick:speed", one after another
    QTest::addColumn<int>("stored");
    QTest::newRow("the same score twice") << QStringList{"r:300", "r:300"} << 1;
    QTest::newRow("a retry after another score") << QStringList{"r:300", "r:301", "r:300"} << 2;
    QTest::newRow("another speed") << QStringList{"r:300", "r:301"} << 2;
    QTest::newRow("another nick") << QStringList{"r:300", "s:300"} << 2;
}

void TestServiceDurability::repeatIsStoredOnce()
{
    // A client that did not get the answer to an add sends it again: both
    // are answered 200, and it is stored once.
    QFETCH(QStringList, posts);
    QFETCH(int, stored);
    ServiceProcess service({"--rate-limit", "0"});
    QVERIFY2(service.Running(), qPrintable(service.Problem()));
    for (const QString& post : posts) {
        const QStringList score = post.split(u':');
        QCOMPARE(Exchange(service.Port(),
                          ProgramPost(ValidBody(score[0].toStdString(), score[1].toInt()), 0))
                     .status,
                 200);
    }
    QCOMPARE(StoredScores(service.Database()).size(), std::size_t(stored));
    QCOMPARE(service.Terminate(), 0);
}

QTEST_GUILESS_MAIN(TestServiceDurability)
#include "tst_ServiceDurability.moc"
