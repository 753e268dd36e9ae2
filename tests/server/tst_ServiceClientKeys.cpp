// The decisions behind the per-client limits, where a test cannot wait for
// them through the running service: the key each address counts under (the
// network-namespace test sends from real IPv6 addresses where it may), the
// count a refused add's log line carries once a minute has passed, and which
// keys the rate limit forgets.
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
    void quietKeysAreForgotten();
    void fullTableForgetsTheQuietestKeys();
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

void TestServiceClientKeys::quietKeysAreForgotten()
{
    using namespace std::chrono_literals;
    RateLimiter limiter(1);
    const auto start = RateLimiter::Clock::time_point() + 1h;
    limiter.Allow("192.0.2.1", start);
    limiter.Allow("192.0.2.2", start + 30s);
    QCOMPARE(limiter.Allow("192.0.2.2", start + 31s).allowed, false); // logged at once
    QCOMPARE(limiter.Allow("192.0.2.2", start + 32s).allowed, false); // logged when forgotten
    // (seconds from start of the sweep, keys still held)
    const std::vector<std::pair<int, std::size_t>> sweeps = {
        {59, 2},  // both added within the minute
        {61, 1},  // the first is quiet for a minute
        {95, 1},  // the second's refusal not logged yet is logged now
        {154, 1}, // and the key is kept a minute after that line
        {156, 0},
    };
    for (const auto& [seconds, held] : sweeps) {
        limiter.Sweep(start + std::chrono::seconds(seconds));
        QCOMPARE(limiter.Clients(), held);
    }
    QCOMPARE(limiter.Allow("192.0.2.2", start + 157s).allowed, true);
}

void TestServiceClientKeys::fullTableForgetsTheQuietestKeys()
{
    using namespace std::chrono_literals;
    constexpr std::size_t Cap = 16;
    RateLimiter limiter(1, Cap);
    const auto start = RateLimiter::Clock::time_point() + 1h;
    const auto key = [](int i) { return "2001:db8:" + std::to_string(i) + "::/64"; };
    for (int i = 0; i < 100; ++i) {
        QVERIFY(limiter.Allow(key(i), start + std::chrono::milliseconds(i)).allowed);
        QVERIFY(limiter.Clients() <= Cap);
    }
    // The newest keys keep their count; the oldest were forgotten and start afresh.
    QCOMPARE(limiter.Allow(key(99), start + 1s).allowed, false);
    QCOMPARE(limiter.Allow(key(98), start + 1s).allowed, false);
    QCOMPARE(limiter.Allow(key(0), start + 1s).allowed, true);
}

QTEST_GUILESS_MAIN(TestServiceClientKeys)
#include "tst_ServiceClientKeys.moc"
