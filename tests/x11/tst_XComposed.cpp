// Characters that the keyboard composes, typed into the real program under X:
// a dead key of a German layout and a Compose sequence each commit one
// character, which is judged like a key (a mistake, counted, with the bell);
// the digit typed next is taken as usual, and the run ends in the warning that
// a best with mistakes cannot be submitted.
#include "RunningProgram.h"
#include "XBell.h"

#include <QProcess>
#include <QTest>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QPoint MistakesBox(163, 306);

bool SetLayout(const QStringList& arguments)
{
    return QProcess::execute(QStringLiteral("setxkbmap"), arguments) == 0;
}

} // namespace

class TestXComposed : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Compose sequences follow the locale; a UTF-8 one, as on a desktop.
        qputenv("LC_ALL", "C.UTF-8");
        QVERIFY(SetNumLock(true));
    }
    void cleanup()
    {
        program.stop();
        SetLayout({"-option", "", "us"});
    }

    void composedCharactersAreJudged_data()
    {
        QTest::addColumn<QStringList>("layout"); // setxkbmap's arguments
        QTest::addColumn<QStringList>("keys");
        QTest::newRow("German dead circumflex, 1")
            << QStringList{"de"} << QStringList{"dead_circumflex", "1"};
        QTest::newRow("German dead circumflex, space")
            << QStringList{"de"} << QStringList{"dead_circumflex", "space"};
        QTest::newRow("Compose o o")
            << QStringList{"-option", "compose:ralt", "us"} << QStringList{"Multi_key", "o", "o"};
    }
    void composedCharactersAreJudged()
    {
        QFETCH(QStringList, layout);
        QFETCH(QStringList, keys);
        QVERIFY(SetLayout(layout));
        QVERIFY(program.start());
        TBellCounter bells;
        QVERIFY(bells.watching());
        // "Count to start" off, then START.
        program.key({"Tab", "Tab", "space", "Return"});
        const QString target = program.readBox(DigitsBox);
        QCOMPARE(target.size(), 50);
        program.click(EntryBox);
        const int before = bells.count();

        program.key(keys);
        program.type(target.left(1)); // the digit after the sequence is taken
        QCOMPARE(program.readBox(EntryBox), target.left(1));
        QCOMPARE(program.readBox(DigitsBox), target.mid(1));
        QTRY_COMPARE(bells.count(), before + 1);
        QTRY_COMPARE_WITH_TIMEOUT(program.readBox(MistakesBox), QString("1"), 3000);

        // The rest without a slip: a best, but not one to submit.
        program.click(EntryBox);
        program.type(target.mid(1));
        const QString warning = program.waitForOtherWindow("^Warning$");
        QVERIFY2(!warning.isEmpty(), "no warning about the mistake");
        QCOMPARE(bells.count(), before + 1);
        Xdotool({"windowfocus", "--sync", warning, "key", "Return"});
        QTRY_VERIFY(!program.isViewable(warning));
    }

private:
    TRunningProgram program;
};

QTEST_MAIN(TestXComposed)
#include "tst_XComposed.moc"
