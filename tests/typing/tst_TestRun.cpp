// A test run in the main window, driven through its controls with the
// platform's clock, beep, Num Lock and message boxes under the test's control.
#include "FakePlatform.h"
#include "highscores/SubmitFrm.h"
#include "typing/AccessibleShape.h"
#include "typing/MainFrm.h"
#include "typing/TShape.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <QTimer>

// Plays typing tests through the main window's own controls: it clicks START, types into the entry
// box, moves the fake clock and reads the results from the boxes. The helpers at the end of the
// class do these steps, and runTest joins them into a complete test. The window takes the time
// from fake.tick, and refresh calls the statistics slot directly instead of waiting for the
// one-second timer. Each case gets a fresh fake, main window and submit window, and frmSubmit
// points to the submit window for as long as it exists. Declaring the metatype lets a key be a
// table column.
Q_DECLARE_METATYPE(Qt::Key)

class TestTestRun : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs this once, before the first init. The test that reads the lights' accessible
    // names depends on the factory being there.
    void initTestCase()
    {
        // As the program does, before any window is made.
        QAccessible::installFactory(ShapeAccessibleFactory);
    }
    // Order matters: the fake is reset first because both windows get callbacks into it, and the
    // submit window needs the form as its parent.
    void init()
    {
        fake = TFakePlatform();
        fake.defaultAnswer = TAnswer::No; // decline every offer to submit
        form = std::make_unique<TfrmMain>(fake.platform());
        // A second call of platform gives a separate set of callbacks, but they all lead to the
        // same fake, so questions and warnings from either window end up in the same lists.
        submit =
            std::make_unique<TfrmSubmit>(TSubmitServices{fake.platform(), "", nullptr}, form.get());
        frmSubmit = submit.get();
        // Without the count-down, a click on START begins the test without any sleep. Tests that
        // concern the count-down switch it on again.
        check("cbCount")->setChecked(false);
        // Focus and visibility are checked below, and neither works for children of a window that
        // is not shown.
        form->show();
    }
    // The global pointer is cleared before its target goes. The submit window is destroyed before
    // the form, because a parent deletes its remaining children and the unique_ptr would then
    // delete it a second time.
    void cleanup()
    {
        frmSubmit = nullptr;
        submit.reset();
        form.reset();
    }

    void startBeginsATest()
    {
        check("cbCount")->setChecked(true);
        // A made-up value that no test run produced, used to show at the end that starting leaves
        // the highest speed alone.
        edit("edtHighest")->setText("77 dpm");
        fake.duringSleep = [this] {
            // One snapshot per sleep: 1 or 0 for the panel's visibility, then the three brush
            // colours. "1 #ff0000 #000000 #000000" is a visible panel with only the first light
            // on.
            lights << QString("%1 %2 %3 %4")
                          .arg(panel()->isVisible())
                          .arg(shape("shp1")->brushColor().name(),
                               shape("shp2")->brushColor().name(),
                               shape("shp3")->brushColor().name());
        };
        start();
        // The count-down has two waits of one second, so only two states of the lights can be
        // seen; the third light is dark in both.
        QCOMPARE(fake.sleeps, (std::vector<int>{1000, 1000}));
        QCOMPARE(lights, QStringList({"1 #ff0000 #000000 #000000", "1 #ff0000 #ffff00 #000000"}));
        QVERIFY(panel()->isHidden());
        QCOMPARE(digits().size(), 50);
        QVERIFY(edit("edtTyped")->text().isEmpty());
        QVERIFY(edit("edtTyped")->hasFocus());
        QCOMPARE(edit("edtDigits")->selectedText(), digits().left(1));
        // While START is the default button, Enter presses it; giving that up is what lets Enter
        // be judged during a test.
        QVERIFY(!button()->isDefault());
        QVERIFY(timer()->isActive());
        // Placeholders until the first refresh puts figures in their place.
        for (const char* box : {"edtTime", "edtSpeed", "edtMistakes"})
            QCOMPARE(edit(box)->text(), QString("..."));
        QCOMPARE(edit("edtHighest")->text(), QString("77 dpm"));
    }

    // The names are read inside each sleep because the panel is hidden again by the time start
    // returns. The list is cleared first, since init does not empty it.
    void countDownLightsAreNamedByColourAndState()
    {
        // What a screen reader would read of the lights during each wait.
        lights.clear();
        check("cbCount")->setChecked(true);
        fake.duringSleep = [this] {
            QStringList names;
            for (const char* light : {"shp1", "shp2", "shp3"})
                names
                    << QAccessible::queryAccessibleInterface(shape(light))->text(QAccessible::Name);
            lights << names.join(" / ");
        };
        start();
        QCOMPARE(lights,
                 QStringList({"Red light, lit / Yellow light, not lit / Green light, not lit",
                              "Red light, lit / Yellow light, lit / Green light, not lit"}));
    }

    void digitCountFollowsTheOption()
    {
        // The third entry of the combo box, "200".
        combo()->setCurrentIndex(2);
        start();
        QCOMPARE(digits().size(), 200);
    }

    // One key typed into the entry box during a test or while idle.
    void keys_data()
    {
        // The mistakes column is checked twice: as the number of beeps, and during a test also as
        // the figure in edtMistakes. A key that is neither accepted nor a mistake was left to the
        // box, which must not change either.
        QTest::addColumn<bool>("running");
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<int>("mistakes");

        const int none = Qt::NoModifier;
        // Qt::Key_unknown stands for "the next digit to type".
        QTest::newRow("right digit") << true << Qt::Key_unknown << none << true << 0;
        QTest::newRow("wrong digit") << true << Qt::Key_A << none << false << 1;
        QTest::newRow("letter") << true << Qt::Key_Q << none << false << 1;
        QTest::newRow("space") << true << Qt::Key_Space << none << false << 1;
        QTest::newRow("backspace") << true << Qt::Key_Backspace << none << false << 1;
        QTest::newRow("escape") << true << Qt::Key_Escape << none << false << 1;
        QTest::newRow("enter") << true << Qt::Key_Return << none << false << 1;
        QTest::newRow("keypad enter") << true << Qt::Key_Enter << none << false << 1;
        QTest::newRow("ctrl+v") << true << Qt::Key_V << int(Qt::ControlModifier) << false << 1;
        // Unlike Ctrl+V above, this costs no mistake: a digit with Ctrl held goes to the box as a
        // shortcut and enters nothing.
        QTest::newRow("ctrl+1") << true << Qt::Key_1 << int(Qt::ControlModifier) << false << 0;
        QTest::newRow("left") << true << Qt::Key_Left << none << false << 0;
        QTest::newRow("home") << true << Qt::Key_Home << none << false << 0;
        QTest::newRow("end") << true << Qt::Key_End << none << false << 0;
        QTest::newRow("delete") << true << Qt::Key_Delete << none << false << 0;
        QTest::newRow("f5") << true << Qt::Key_F5 << none << false << 0;
        QTest::newRow("shift+insert")
            << true << Qt::Key_Insert << int(Qt::ShiftModifier) << false << 0;
        // With no test running there is no next digit, so any digit is wrong and beeps.
        QTest::newRow("idle digit") << false << Qt::Key_5 << none << false << 1;
        QTest::newRow("idle backspace") << false << Qt::Key_Backspace << none << false << 1;
    }
    void keys()
    {
        QFETCH(bool, running);
        QFETCH(Qt::Key, key);
        QFETCH(int, modifiers);
        QFETCH(bool, accepted);
        QFETCH(int, mistakes);

        // Digits on the clipboard make an unwanted paste show up in the comparison of the entry
        // box.
        QGuiApplication::clipboard()->setText("9999");
        if (running) {
            start();
            // Gives the cursor keys, Backspace and Delete something to act on, so that an edit
            // which slips through would be noticed.
            type(digits().left(3));
        }
        const QString before = edit("edtTyped")->text();
        const QString target = digits();
        // Null while idle, when there are no digits to type. It is never appended then, because
        // the only accepted row has a test running.
        const QChar next = target.isEmpty() ? QChar() : target.front();
        if (key == Qt::Key_unknown)
            QTest::keyClick(edit("edtTyped"), next.toLatin1());
        else if (key == Qt::Key_A) // a digit that is not the next one
            QTest::keyClick(edit("edtTyped"), next == u'1' ? '2' : '1');
        else if (key == Qt::Key_V) // X reports Ctrl+V as the control character SYN
            QTest::sendKeyEvent(QTest::Click, edit("edtTyped"), key, QString(QChar(0x16)),
                                Qt::ControlModifier);
        else
            QTest::keyClick(edit("edtTyped"), key, Qt::KeyboardModifiers(modifiers));

        // An accepted digit moves from the front of the digits to the end of the typed text; a
        // refused key leaves both as they were.
        QCOMPARE(edit("edtTyped")->text(), accepted ? before + next : before);
        QCOMPARE(digits(), accepted ? target.mid(1) : target);
        QCOMPARE(fake.beeps, mistakes);
        QCOMPARE(timer()->isActive(), running); // idle keys never start a test
        if (running) {
            refresh();
            QCOMPARE(edit("edtMistakes")->text(), QString::number(mistakes));
        }
    }

    void mistakesWhileIdleDoNotCountAgainstTheNextTest()
    {
        // All three beep, the digits too, as nothing is expected while idle. The zero after the
        // start shows that these beeps are not carried into the test.
        QTest::keyClicks(edit("edtTyped"), "12x");
        QCOMPARE(fake.beeps, 3);
        start();
        refresh();
        QCOMPARE(edit("edtMistakes")->text(), QString("0"));
    }

    void enterPressesStartOnlyWhileIdle()
    {
        // START is still the default button here, so Enter in the entry box presses it.
        QTest::keyClick(edit("edtTyped"), Qt::Key_Return);
        QCOMPARE(digits().size(), 50); // a test began
        const QString target = digits();
        QTest::keyClick(edit("edtTyped"), Qt::Key_Return);
        QCOMPARE(digits(), target); // judged, not START
        QCOMPARE(fake.beeps, 1);
        // Enter elsewhere in the window: ignored during a test, START when idle.
        check("cbCount")->setFocus();
        QTest::keyClick(check("cbCount"), Qt::Key_Return);
        QCOMPARE(digits(), target);
        // Finishing makes START the default again, so the same Enter that was ignored above now
        // begins a test. No time passed on the fake clock, so the speed is 0 dpm and is not taken
        // for a best.
        type(digits());
        QVERIFY(digits().isEmpty());
        QTest::keyClick(check("cbCount"), Qt::Key_Return);
        QCOMPARE(digits().size(), 50);
    }

    // Tries the ways into a line edit that need no typing: pasting by key, pasting by the middle
    // button, and dropping. The clipboard holds digits, so text that got in could not be mistaken
    // for a refused letter.
    void nothingReachesTheBoxAroundTheJudge()
    {
        start();
        QGuiApplication::clipboard()->setText("1234567890");
        QTest::keyClick(edit("edtTyped"), Qt::Key_Insert, Qt::ShiftModifier);
        QTest::mouseClick(edit("edtTyped"), Qt::MiddleButton);
        QVERIFY(edit("edtTyped")->text().isEmpty());
        QVERIFY(!edit("edtTyped")->acceptDrops());
        QCOMPARE(digits().size(), 50);
    }

    // What a dead key, Compose or an input method commits is judged one
    // character at a time, like keys; text still being composed is not.
    void committedTextIsJudged_data()
    {
        QTest::addColumn<QString>("preedit");
        QTest::addColumn<QString>("commit"); // "N" and "M": the next and the one after
        QTest::addColumn<int>("accepted");
        QTest::addColumn<int>("mistakes");
        QTest::newRow("the next digit") << QString() << QString("N") << 1 << 0;
        QTest::newRow("two digits at once") << QString() << QString("NM") << 2 << 0;
        QTest::newRow("digit, then a letter") << QString() << QString("Nx") << 1 << 1;
        // A superscript one is not the digit 1, so it is a mistake whatever digit comes next.
        QTest::newRow("dead circumflex and 1") << QString() << QString::fromUtf8("¹") << 0 << 1;
        QTest::newRow("Compose o o") << QString() << QString::fromUtf8("°") << 0 << 1;
        // This character takes two UTF-16 code units but must cost one mistake, so the judge
        // cannot simply walk over the units of the string.
        QTest::newRow("outside the BMP") << QString() << QString::fromUtf8("😀") << 0 << 1;
        QTest::newRow("preedit only") << QString("^") << QString() << 0 << 0;
        // The preedit part is skipped while the commit in the same event is still judged.
        QTest::newRow("preedit and the next digit") << QString("^") << QString("N") << 1 << 0;
    }
    void committedTextIsJudged()
    {
        QFETCH(QString, preedit);
        QFETCH(QString, commit);
        QFETCH(int, accepted);
        QFETCH(int, mistakes);
        start();
        const QString target = digits();
        // The digits are known only once the test has begun, so the letters are replaced here.
        // With 4 and 7 next, "NM" becomes "47" and "Nx" becomes "4x".
        commit.replace("N", target.mid(0, 1)).replace("M", target.mid(1, 1));
        QInputMethodEvent event(preedit, {});
        event.setCommitString(commit);
        QCoreApplication::sendEvent(edit("edtTyped"), &event);
        QCOMPARE(edit("edtTyped")->text(), target.left(accepted));
        QCOMPARE(digits(), target.mid(accepted));
        QCOMPARE(fake.beeps, mistakes);
        refresh();
        QCOMPARE(edit("edtMistakes")->text(), QString::number(mistakes));
    }

    // A line edit normally selects all its text when Tab brings the focus in, and the next digit
    // would then replace the three already typed. The final size of 4 shows that it was added
    // instead.
    void tabbingBackIntoTheBoxGoesOnAfterTheDigits()
    {
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get())); // focus events need an active window
        start();
        type(digits().left(3));
        check("cbCount")->setFocus(Qt::TabFocusReason);
        edit("edtTyped")->setFocus(Qt::BacktabFocusReason);
        QVERIFY(!edit("edtTyped")->hasSelectedText());
        type(digits().left(1));
        QCOMPARE(edit("edtTyped")->text().size(), 4);
    }

    void statisticsRefreshOnceASecond()
    {
        fake.tick = 0xFFFFF000u; // the counter wraps 4.096 s into the test
        start();
        type(digits().left(10));
        // Just under a second: both the time and the speed are still 0, although ten digits are
        // typed.
        fake.tick += 999;
        refresh();
        QCOMPARE(edit("edtTime")->text(), QString("0 secs."));
        QCOMPARE(edit("edtSpeed")->text(), QString("0 dpm"));
        // Past the wrap: 0x1000 minus 0xFFFFF000 in unsigned 32-bit arithmetic is 0x2000, or 8192
        // ms. That makes 8 whole seconds, and 10 digits give 10 * 60 / 8 = 75 dpm.
        fake.tick = 0x00001000u;
        QTest::keyClick(edit("edtTyped"), 'x');
        refresh();
        QCOMPARE(edit("edtTime")->text(), QString("8 secs."));
        QCOMPARE(edit("edtSpeed")->text(), QString("75 dpm"));
        QCOMPARE(edit("edtMistakes")->text(), QString("1"));
    }

    // The end of a test: its final figures and what becomes of a new best.
    void finishing_data()
    {
        QTest::addColumn<int>(
            "previousBest"); // from a first test of 50 digits in that many seconds; 0: none
        QTest::addColumn<int>("seconds");
        QTest::addColumn<int>("mistakes");
        QTest::addColumn<bool>("askForSubmit");
        QTest::addColumn<QString>("highest");
        QTest::addColumn<int>("offered");
        QTest::addColumn<int>("warned");

        // 50 digits in 20 seconds make 50 * 60 / 20 = 150 dpm.
        QTest::newRow("new best") << 0 << 20 << 0 << true << "150 dpm" << 150 << 0;
        // The first test already reached 150, and a best must be beaten, not matched, before it is
        // offered.
        QTest::newRow("equal to the best") << 20 << 20 << 0 << true << "150 dpm" << 0 << 0;
        QTest::newRow("beats the best") << 25 << 20 << 0 << true << "150 dpm" << 150 << 0;
        QTest::newRow("0 dpm is never a best") << 0 << 0 << 0 << true << "" << 0 << 0;
        // The speed of 100 dpm still enters the highest box, but the mistakes bring a warning
        // instead of an offer.
        QTest::newRow("best with mistakes") << 0 << 30 << 2 << true << "100 dpm" << 0 << 1;
        QTest::newRow("not asked") << 0 << 20 << 0 << false << "150 dpm" << 0 << 0;
    }
    void finishing()
    {
        QFETCH(int, previousBest);
        QFETCH(int, seconds);
        QFETCH(int, mistakes);
        QFETCH(bool, askForSubmit);
        QFETCH(QString, highest);
        QFETCH(int, offered);
        QFETCH(int, warned);

        if (previousBest > 0) {
            runTest(previousBest, 0);
            // The first test may have offered its own speed, which must not be counted among the
            // offers of the test under examination.
            fake.questions.clear();
        }
        check("cbAskForSubmit")->setChecked(askForSubmit);
        runTest(seconds, mistakes);

        QCOMPARE(edit("edtHighest")->text(), highest);
        // Whole-number division, with 0 in place of dividing by zero seconds.
        QCOMPARE(edit("edtSpeed")->text(), QString("%1 dpm").arg(seconds ? 50 * 60 / seconds : 0));
        QCOMPARE(edit("edtMistakes")->text(), QString::number(mistakes));
        QCOMPARE(fake.offers(), offered ? QList<int>{offered} : QList<int>{});
        QCOMPARE(fake.warnings.size(), warned);
        if (warned)
            QCOMPARE(fake.warnings.front(), QString("Sorry, you can submit your speed only without "
                                                    "mistakes.\nTrain more ;-)"));
        QVERIFY(button()->isDefault());
        QVERIFY(!timer()->isActive());
    }

    // The 150 dpm could not be submitted but still became the highest speed, so a clean 120 dpm
    // brings no offer. Only 200 dpm beats it, and the list holds that single offer.
    void aBestWithMistakesRaisesTheBarForLaterOffers()
    {
        runTest(20, 1); // 150 dpm, warned
        runTest(25, 0); // 120 dpm, no better
        QVERIFY(fake.offers().isEmpty());
        runTest(15, 0); // 200 dpm
        QCOMPARE(fake.offers(), QList<int>{200});
        QCOMPARE(edit("edtHighest")->text(), QString("200 dpm"));
    }

    void numLockQuestion_data()
    {
        QTest::addColumn<TAnswer>("answer");
        QTest::addColumn<bool>("goesOn");
        QTest::newRow("yes") << TAnswer::Yes << true;
        // Only an explicit No stops the start; closing the question counts as going on.
        QTest::newRow("closed from the title bar") << TAnswer::Cancel << true;
        QTest::newRow("no") << TAnswer::No << false;
    }
    void numLockQuestion()
    {
        QFETCH(TAnswer, answer);
        QFETCH(bool, goesOn);
        // Num Lock is still on here, so the first start asks nothing. Two digits and one wrong key
        // give the running test figures that show whether it survived.
        start();
        type(digits().left(2));
        QTest::keyClick(edit("edtTyped"), 'x');
        const QString target = digits();

        fake.numLockOn = false;
        fake.answers = {answer};
        fake.questions.clear();
        // Moves the clock before the second start, so that a restarted test reads 0 seconds and a
        // continued one 5.
        fake.tick += 5000;
        start();
        QCOMPARE(fake.questions, QStringList{"NumLock is probably turned off. Continue ?"});
        if (goesOn) { // the running test is abandoned for a new one
            // The abandoned test had 48 digits left after two were typed, so a new set of 50
            // differs whatever its digits are.
            QVERIFY(digits() != target);
            QCOMPARE(digits().size(), 50);
            QVERIFY(edit("edtTyped")->text().isEmpty());
            refresh();
            QCOMPARE(edit("edtMistakes")->text(), QString("0"));
            QCOMPARE(edit("edtTime")->text(), QString("0 secs."));
        } else { // the test goes on, its clock untouched
            QCOMPARE(digits(), target);
            QCOMPARE(edit("edtTyped")->text().size(), 2);
            refresh();
            QCOMPARE(edit("edtMistakes")->text(), QString("1"));
            QCOMPARE(edit("edtTime")->text(), QString("5 secs."));
        }
        QVERIFY(timer()->isActive());
    }

    void numLockIsNotAskedWhenTheWarningIsOff()
    {
        fake.numLockOn = false;
        check("cbWarnNumLock")->setChecked(false);
        start();
        QVERIFY(fake.questions.isEmpty());
        QCOMPARE(digits().size(), 50);
    }

    void theAbandonedTestsFiguresShowDuringTheCountDown()
    {
        // START during a test: its ticks go on until BeginTest, showing its
        // seconds, 0 dpm (the entry box is empty) and its mistakes.
        start();
        // Three right digits between two wrong keys: the typed text is not empty before the second
        // START, and the mistake count is 2.
        type("x" + digits().left(3) + "y");
        fake.tick += 3000;
        check("cbCount")->setChecked(true);
        QStringList figures;
        fake.duringSleep = [&] {
            // The fake records a sleep before running the hook, and the first start had no
            // count-down, so a size of 1 means the first wait. The real pause outlasts the timer's
            // 1000 ms interval, and the figures are read in the second wait, once the window has
            // handled the overdue tick.
            if (fake.sleeps.size() == 1)
                QThread::msleep(1100); // the running test's timer falls due
            else
                figures = QStringList{edit("edtTime")->text(), edit("edtSpeed")->text(),
                                      edit("edtMistakes")->text()};
        };
        start();
        QCOMPARE(figures, (QStringList{"3 secs.", "0 dpm", "2"}));
        QCOMPARE(digits().size(), 50);
        refresh();
        QCOMPARE(edit("edtMistakes")->text(), QString("0"));
    }

    void startDuringTheCountDownRunsAWholeStartOfItsOwn()
    {
        check("cbCount")->setChecked(true);
        bool nested = false;
        fake.duringSleep = [&] {
            fake.tick += 1000;
            // The nested start sleeps and runs this hook as well, so without the flag each wait
            // would click again without end.
            if (!nested) { // the click waiting in the queue when messages are processed
                nested = true;
                button()->click();
            }
        };
        start();
        // Two waits from the nested start and two from the outer one: neither is dropped or cut
        // short.
        QCOMPARE(fake.sleeps.size(), std::size_t(4));
        QVERIFY(panel()->isHidden());
        QCOMPARE(digits().size(), 50);
        // The outer start began the test last: the clock runs from then.
        refresh();
        QCOMPARE(edit("edtTime")->text(), QString("0 secs."));
    }

    // The exception leaves from the first wait, while the panel is showing, and passes through the
    // click to the caller. The panel must be hidden on that way out too, and the steps that begin
    // a test must not have run yet.
    void aFailingCountDownHidesThePanelAndBeginsNoTest()
    {
        check("cbCount")->setChecked(true);
        fake.duringSleep = [] { throw std::runtime_error("no sleep"); };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, button()->click());
        QVERIFY(panel()->isHidden());
        QVERIFY(digits().isEmpty());
        QVERIFY(!timer()->isActive());
    }

private:
    // Searches the whole tree below the form by name and type, and gives null when no control
    // matches both. This holds for the other lookups here too.
    QLineEdit* edit(const char* name) { return form->findChild<QLineEdit*>(name); }
    QCheckBox* check(const char* name) { return form->findChild<QCheckBox*>(name); }
    QComboBox* combo() { return form->findChild<QComboBox*>("cbDigits"); }
    QPushButton* button() { return form->findChild<QPushButton*>("btnStart"); }
    QTimer* timer() { return form->findChild<QTimer*>("tmStats"); }
    QWidget* panel() { return form->findChild<QWidget*>("pnCount"); }
    TShape* shape(const char* name) { return form->findChild<TShape*>(name); }
    // The digits still to be typed: the string gets shorter from the front with each accepted key
    // and is empty when no test is running.
    QString digits() { return edit("edtDigits")->text(); }

    // Returns only when the click has been handled completely, including the count-down if it is
    // on.
    void start() { button()->click(); }
    // The slot is called by name, so renaming it is noticed only at run time, when invokeMethod
    // returns false. A failing QVERIFY here marks the test as failed but leaves just this helper,
    // not the calling test.
    void refresh() { QVERIFY(QMetaObject::invokeMethod(form.get(), "tmStatsTimer")); }
    void type(const QString& keys) { QTest::keyClicks(edit("edtTyped"), keys); }

    // A whole 50-digit test that takes `seconds` with `mistakes` wrong keys.
    void runTest(int seconds, int mistakes)
    {
        // Relies on the count-down being off and on the default of 50 digits; with another choice
        // the final size check fails.
        start();
        for (int i = 0; i < mistakes; ++i)
            QTest::keyClick(edit("edtTyped"), Qt::Key_Space);
        // The clock moves before the typing, because the last digit ends the test and fixes its
        // time. With 20 seconds, all 50 digits arrive at tick + 20000.
        fake.tick += static_cast<std::uint32_t>(seconds) * 1000u;
        // digits returns a copy, so the string being typed does not shrink while the box on screen
        // does.
        type(digits());
        QVERIFY(digits().isEmpty());
        QCOMPARE(edit("edtTyped")->text().size(), 50);
    }

    // Declared ahead of the windows so that it outlives them; their callbacks point to it.
    TFakePlatform fake;
    QStringList lights;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmSubmit> submit;
};

QTEST_MAIN(TestTestRun)
#include "tst_TestRun.moc"
