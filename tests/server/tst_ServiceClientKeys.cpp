// The decisions behind the per-client limits, where a test cannot wait for
// them through the running service: the key each address counts under (the
// network-namespace test sends from real IPv6 addresses where it may), the
// count a refused add's log line carries once a minute has passed, which
// keys the rate limit forgets, and that their memory is given back.
#include "server/http/ClientAddress.h"
#include "server/http/RateLimiter.h"

#include <QFile>
#include <QTest>

#include <chrono>
#include <thread>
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
    void memoryIsGivenBackAfterAQuietMinute();
};

namespace
{

// This process's resident size.
std::size_t ResidentKiB()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toULongLong();
    }
    return 0;
}

} // namespace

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

void TestServiceClientKeys::memoryIsGivenBackAfterAQuietMinute()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("a sanitizer's allocator keeps what is freed: the process's size tells nothing");
#endif
    using namespace std::chrono_literals;
    RateLimiter limiter(2);
    const auto start = RateLimiter::Clock::time_point() + 1h;
    // One add from each network of 2001:db8::/32 numbered `first` to `last`,
    // at `when`, from a thread like the service's network threads. One only:
    // glibc gives each thread an arena of its own, and malloc_trim() leaves
    // what lies free at the top of the other threads' arenas where it is, as
    // much as 3 MiB of these 20,000 networks' 4 MiB from four threads, more
    // or less at random. That is the allocator's to keep; what is tested
    // here is that the sweep frees it all and hands back what it can.
    const auto addFrom = [&](std::uint32_t first, std::uint32_t last, auto when) {
        std::jthread thread([&] {
            for (std::uint32_t network = first; network < last; ++network) {
                const net::ip::address_v6 address(net::ip::address_v6::bytes_type{
                    0x20, 0x01, 0x0d, 0xb8, static_cast<unsigned char>(network >> 24),
                    static_cast<unsigned char>(network >> 16),
                    static_cast<unsigned char>(network >> 8), static_cast<unsigned char>(network),
                    0, 0, 0, 0, 0, 0, 0, 1});
                limiter.Allow(ClientAddressOf(address).key, when);
            }
        });
    };
    // Warm up the threads' allocators and sweep once, then take the size.
    addFrom(0, 1000, start);
    limiter.Sweep(start + 10s);
    const std::size_t before = ResidentKiB();

    // Many networks within a minute (more than it keeps, 65536: the cap is
    // tested above).
    constexpr std::uint32_t Networks = 20'000;
    std::size_t most = before;
    for (std::uint32_t network = 1000; network < 1000 + Networks; network += 1000) {
        addFrom(network, network + 1000, start + 11s);
        most = std::max(most, ResidentKiB());
    }
    QCOMPARE(limiter.Clients(), std::size_t(1000 + Networks));
    qInfo("%u networks: resident %zu KiB before, %zu KiB at most", Networks, before, most);

    // A minute on, the first sweep forgets them all and gives their memory back.
    limiter.Sweep(start + 11s + 60s);
    QCOMPARE(limiter.Clients(), std::size_t(0));
    const std::size_t after = ResidentKiB();
    qInfo("back to %zu KiB", after);
    QVERIFY2(after <= before + 3 * 1024, qPrintable(QString::number(after - before)));
    // Some 200 bytes a network.
    QVERIFY2(most <= before + 8 * 1024, qPrintable(QString::number(most - before)));
}

QTEST_GUILESS_MAIN(TestServiceClientKeys)
#include "tst_ServiceClientKeys.moc"
