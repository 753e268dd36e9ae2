// START pressed during a test with the count-down on, in the real program
// under X: while the lights show, the abandoned test's ticks go on and their
// figures reach the screen (its seconds, 0 dpm, its mistakes), not "...".
#include "RunningProgram.h"

#include <QElapsedTimer>
#include <QTest>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QPoint StartButton(279, 43);
const QPoint CountCheck(110, 40);
const QRect SpeedBox(121, 274, 85, 17);     // inside the frame of edtSpeed
const QRect MistakesBox(105, 298, 117, 17); // inside the frame of edtMistakes

} // namespace

class TestXCountDown : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        QVERIFY(SetNumLock(true));
        QVERIFY(program.start());
    }
    void cleanup() { program.stop(); }

    void figuresOfTheAbandonedTestDuringTheCountDown()
    {
        // A test without count-down, two mistakes, its figures shown.
        program.key({"Tab", "Tab", "space", "Return"});
        const QString first = program.readBox(DigitsBox);
        QCOMPARE(first.size(), 50);
        program.click(EntryBox);
        program.type("xy");
        const auto onScreen = [&](const QRect& box) {
            return program.grab(box.translated(program.windowGeometry().topLeft()));
        };
        // "..." until the first refresh: the mistakes box changes when it comes.
        const QImage dots = onScreen(MistakesBox);
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(MistakesBox) != dots, 3000);
        const QImage twoMistakes = onScreen(MistakesBox);

        // START with the count-down on; halfway through it (the lights are
        // on for 2 s) the old test has ticked at least once.
        program.click(CountCheck);
        QElapsedTimer sinceStart;
        program.click(StartButton);
        sinceStart.start();
        QTest::qWait(1500);
        const QImage speedInCountDown = onScreen(SpeedBox);
        const QImage mistakesInCountDown = onScreen(MistakesBox);
        QVERIFY2(sinceStart.elapsed() < 1950, "the grab came after the count-down");
        QCOMPARE(mistakesInCountDown, twoMistakes);

        // The new test's first refresh shows 0 dpm, as the count-down did.
        QTRY_VERIFY_WITH_TIMEOUT(program.readBox(DigitsBox) != first, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(onScreen(MistakesBox) != twoMistakes, 3000);
        QCOMPARE(onScreen(SpeedBox), speedInCountDown);
    }

private:
    TRunningProgram program;
};

QTEST_MAIN(TestXCountDown)
#include "tst_XCountDown.moc"
