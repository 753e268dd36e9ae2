// The connection counts every network thread admits through.
#include "server/http/ConnectionCounts.h"

#include <QTest>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

class TestConnectionCounts : public QObject
{
    Q_OBJECT

private slots:
    void capsHoldUnderContention();
};

void TestConnectionCounts::capsHoldUnderContention()
{
    // Eight threads admit and release as fast as they can, on keys that
    // share shards and on one key of their own; at no moment may more be in
    // than either cap allows.
    constexpr std::size_t Total = 5; // fewer than the threads
    constexpr std::size_t PerClient = 3;
    ConnectionCounts counts(Total, PerClient);
    std::atomic<int> inTotal{0};
    std::atomic<int> inShared{0};
    std::atomic<bool> overCap{false};
    std::atomic<long> admitted{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string own = "client" + std::to_string(t);
            for (int i = 0; i < 20000; ++i) {
                const std::string& key = i % 2 == 0 ? own : std::string("shared");
                if (!counts.Admit(key))
                    continue;
                ++admitted;
                const bool shared = key == "shared";
                if (++inTotal > int(Total) || (shared && ++inShared > int(PerClient)))
                    overCap = true;
                if (shared)
                    --inShared;
                --inTotal;
                counts.Release(key);
            }
        });
    }
    threads.clear();
    QVERIFY(!overCap);
    QVERIFY(admitted > 0);
    QCOMPARE(counts.Open(), std::size_t(0));
    // Everything given back: each cap can be filled again, and not passed.
    for (std::size_t i = 0; i < PerClient; ++i)
        QVERIFY(counts.Admit("shared"));
    QVERIFY(!counts.Admit("shared"));
}

QTEST_GUILESS_MAIN(TestConnectionCounts)
#include "tst_ConnectionCounts.moc"
