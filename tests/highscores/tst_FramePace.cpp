// The spinner's pace: which frame is due when, and how long until the next.

#include "highscores/FramePace.h"

#include <QtTest>

using namespace std::chrono_literals;

class TestFramePace : public QObject
{
    Q_OBJECT

private slots:
    void frames_data()
    {
        QTest::addColumn<int>("afterUs"); // microseconds after the start
        QTest::addColumn<int>("frame");
        QTest::addColumn<int>("msToNext");
        QTest::newRow("start") << 0 << 0 << 100;
        QTest::newRow("inside the first") << 37'400 << 0 << 63;
        QTest::newRow("just before the second") << 99'500 << 0 << 1;
        QTest::newRow("second") << 100'000 << 1 << 100;
        QTest::newRow("last") << 1'150'000 << 11 << 50;
        QTest::newRow("round again") << 1'200'000 << 0 << 100;
        QTest::newRow("many rounds on") << 60'000'000 + 730'000 << 7 << 70;
    }
    void frames()
    {
        QFETCH(int, afterUs);
        QFETCH(int, frame);
        QFETCH(int, msToNext);
        TFramePace pace(12, 100ms);
        const auto start = TFramePace::Clock::now();
        pace.Start(start);
        const auto at = start + std::chrono::microseconds(afterUs);
        QCOMPARE(pace.FrameAt(at), frame);
        QCOMPARE(pace.MsToNextFrame(at), msToNext);
    }

    void aLateLookDoesNotShiftTheFrames()
    {
        // Frames follow the clock, not the moments someone looked.
        TFramePace pace(12, 100ms);
        const auto start = TFramePace::Clock::now();
        pace.Start(start);
        QCOMPARE(pace.FrameAt(start + 190ms), 1);
        QCOMPARE(pace.FrameAt(start + 205ms), 2);
        QCOMPARE(pace.MsToNextFrame(start + 205ms), 95);
    }
};

QTEST_GUILESS_MAIN(TestFramePace)
#include "tst_FramePace.moc"
