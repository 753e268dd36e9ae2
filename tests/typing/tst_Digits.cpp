// The row of digits and the arithmetic of the statistics.
#include "protocol/Random.h"
#include "typing/Digits.h"

#include <QTest>

// Checks RandomDigits, which builds the row to type from a draw function passed in, and the two
// functions that turn clock ticks into whole seconds and digits per minute. The generator tests
// use either a seeded Random::Below or a scripted source. The statistics rows chain both
// functions, feeding the expected seconds into the speed check.
class TestDigits : public QObject
{
    Q_OBJECT

private slots:
    void randomDigits_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("50") << 50;
        QTest::newRow("100") << 100;
        QTest::newRow("200") << 200;
    }
    void randomDigits()
    {
        QFETCH(int, count);
        // A fixed seed gives the same 200 rows on each run, so a failure can be repeated.
        Random::Seed(12345);
        for (int round = 0; round < 200; ++round) {
            const QString digits = RandomDigits(count, Random::Below);
            QCOMPARE(digits.size(), count);
            QVERIFY(digits.front() != u'0');
            for (int i = 0; i < digits.size(); ++i) {
                QVERIFY(digits[i] >= u'0' && digits[i] <= u'9');
                if (i > 0)
                    QVERIFY2(digits[i] != digits[i - 1], qPrintable(digits));
            }
        }
    }

    void everyDigitTurnsUp()
    {
        Random::Seed(7);
        const QString digits = RandomDigits(200, Random::Below);
        for (char c = '0'; c <= '9'; ++c)
            QVERIFY2(digits.contains(QChar(c)), &c);
    }

    void rejectedDrawsDoNotUseUpTheCount()
    {
        // A source that repeats every draw twice: each second draw is rejected.
        int calls = 0;
        // The draws run 1, 1, 2, 2, 3, 3, 4, so four digits take seven draws. Counting rejected
        // draws would return a shorter row.
        const QString digits = RandomDigits(4, [&](int) { return 1 + (calls++ / 2) % 9; });
        QCOMPARE(digits, QString("1234"));
    }

    void noDigitsForZeroOrLess()
    {
        QVERIFY(RandomDigits(0, Random::Below).isEmpty());
        QVERIFY(RandomDigits(-5, Random::Below).isEmpty());
    }

    void statistics_data()
    {
        QTest::addColumn<quint32>("start");
        QTest::addColumn<quint32>("now");
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("speed");
        // With 0 whole seconds the speed must come out as 0, not as a division by zero.
        QTest::newRow("under a second") << 5000u << 5999u << 7 << 0 << 0;
        QTest::newRow("20.9 s, 50 digits") << 5000u << 25900u << 50 << 20 << 150;
        QTest::newRow("20 s, 49 digits") << 0u << 20000u << 49 << 20 << 147;
        // Unsigned subtraction carries over the wrap: 0x1000 - 0xFFFFF000 is 0x2000, or 8192 ms,
        // cut to 8 s. Then 16 * 60 / 8 gives 120.
        QTest::newRow("across the wrap") << 0xFFFFF000u << 0x00001000u << 16 << 8 << 120;
        QTest::newRow("nothing typed") << 0u << 3000u << 0 << 3 << 0;
    }
    void statistics()
    {
        QFETCH(quint32, start);
        QFETCH(quint32, now);
        QFETCH(int, typed);
        QFETCH(int, seconds);
        QFETCH(int, speed);
        QCOMPARE(ElapsedSeconds(now, start), seconds);
        QCOMPARE(DigitsPerMinute(typed, seconds), speed);
    }
};

QTEST_GUILESS_MAIN(TestDigits)
#include "tst_Digits.moc"
