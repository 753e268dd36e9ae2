// The decisions behind the per-client limits, where a test cannot wait for
// them through the running service: the key each address counts under (the
// network-namespace test sends from real IPv6 addresses where it may), and
// the count a refused add's log line carries once a minute has passed.
#include "server/http/ClientAddress.h"
#include "server/http/RateLimiter.h"

#include <QTest>

#include <chrono>
#include <tuple>
#include <utility>
#include <vector>

class TestServiceClientKeys : public QObject
{
    Q_OBJECT

private slots:
    void keys_data();
    void keys();
    void refusalsAreCountedIntoTheNextLine();
};

void TestServiceClientKeys::keys_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("key");
    QTest::newRow("IPv4") << "192.0.2.7"
                          << "192.0.2.7"
                          << "192.0.2.7";
    QTest::newRow("IPv4-mapped") << "::ffff:192.0.2.7"
                                 << "192.0.2.7"
                                 << "192.0.2.7";
    QTest::newRow("IPv6") << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                          << "2001:db8:1:2:aaaa:bbbb:cccc:dddd"
                          << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, same /64") << "2001:db8:1:2::1"
                                    << "2001:db8:1:2::1"
                                    << "2001:db8:1:2::/64";
    QTest::newRow("IPv6, next /64") << "2001:db8:1:3::1"
                                    << "2001:db8:1:3::1"
                                    << "2001:db8:1:3::/64";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "::1"
                                   << "::/64";
}

void TestServiceClientKeys::keys()
{
    QFETCH(QString, address);
    QFETCH(QString, text);
    QFETCH(QString, key);
    const ClientAddress client = ClientAddressOf(net::ip::make_address(address.toStdString()));
    QCOMPARE(QString::fromStdString(client.text), text);
    QCOMPARE(QString::fromStdString(client.key), key);
}

void TestServiceClientKeys::refusalsAreCountedIntoTheNextLine()
{
    using namespace std::chrono_literals;
    RateLimiter limiter(2);
    const auto start = RateLimiter::Clock::time_point() + 1h;
    // (seconds from start, allowed, refusals the log line shows; 0: no line)
    const std::vector<std::tuple<int, bool, int>> steps = {
        {0, true, 0},   {1, true, 0},   {2, false, 1},  // the first refusal is logged at once
        {3, false, 0},  {4, false, 0},  {30, false, 0}, // then counted, not logged
        {61, true, 0},  {61, true, 0},                  // a minute on, adds are taken again
        {63, false, 4}, {64, false, 0},                 // the next line tells all four
    };
    for (const auto& [seconds, allowed, logged] : steps) {
        const auto verdict =
            limiter.Allow("2001:db8:1:2::/64", start + std::chrono::seconds(seconds));
        QCOMPARE(verdict.allowed, allowed);
        QCOMPARE(verdict.refusalsToLog, std::uint64_t(logged));
    }
    // Another key has a limit, and lines, of its own.
    QCOMPARE(limiter.Allow("192.0.2.7", start + 64s).allowed, true);
}

QTEST_GUILESS_MAIN(TestServiceClientKeys)
#include "tst_ServiceClientKeys.moc"
