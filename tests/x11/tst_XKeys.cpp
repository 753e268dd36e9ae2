// Keys that travel through a real X server: a whole test typed with xdotool,
// Num Lock read from the server, and the Yes/No box answered by X events.
#include "highscores/SubmitFrm.h"
#include "platform/MessageBox.h"
#include "platform/NumLock.h"
#include "tests/x11/XdotoolStep.h"
#include "typing/MainFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace
{

// Decimal id of the native window, the form in which xdotool and the close helper take it. Asking
// for winId() creates the native window if there is none yet.
QString WindowId(QWidget* window)
{
    return QString::number(window->winId());
}

} // namespace

class TestXKeys : public QObject
{
    Q_OBJECT

private slots:
    // Each test gets a new form on the real platform with three parts replaced: beeps are counted,
    // the clock moves only when a test moves it, and questions are recorded and answered at once
    // without a box. Num Lock is still read from the X server.
    void init()
    {
        beeps = 0;
        questions.clear();
        TPlatform platform = SystemPlatform();
        platform.beep = [this] { ++beeps; };
        platform.tickCount = [this] { return tick; };
        platform.askYesNo = [this](QWidget*, const QString&, const QString& text, bool) {
            questions << text;
            // Decline the offer to submit; go on after the Num Lock warning.
            return text.startsWith("Do you want") ? TAnswer::No : TAnswer::Yes;
        };
        form = std::make_unique<TfrmMain>(platform);
        submit = std::make_unique<TfrmSubmit>(TSubmitServices{platform, "", nullptr}, form.get());
        frmSubmit = submit.get();
        // Without the count-down the digits are there as soon as START returns, so a test may read
        // them straight after click().
        form->findChild<QCheckBox*>("cbCount")->setChecked(false);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->activateWindow();
        // xdotool's keys go to whichever window has the X input focus, so a test may begin only
        // when the server has given it to the form and Qt has noticed.
        Xdotool({"windowfocus", "--sync", WindowId(form.get())});
        QTRY_VERIFY(form->isActiveWindow());
    }
    void cleanup()
    {
        // The global pointer is cleared before its object goes, and the submit form goes before
        // the main form it was built with.
        frmSubmit = nullptr;
        submit.reset();
        form.reset();
    }

    void theFocusStartsOnTheDigitsChoice()
    {
        QCOMPARE(QApplication::focusWidget()->objectName(), QString("cbDigits"));
        Xdotool({"key", "Tab"});
        QTRY_COMPARE(QApplication::focusWidget()->objectName(), QString("cbWarnNumLock"));
    }

    void aWholeTestTypedThroughX()
    {
        setNumLock(true);
        Xdotool({"key", "Return"}); // Enter while idle: START
        QTRY_COMPARE(digits().size(), 50);
        const QString target = digits();
        // The "x" is the first beep and ten digits are taken. Left and Delete then remove the
        // tenth, leaving nine, and BackSpace is the second beep.
        Xdotool({"type", "--delay", "2", "x" + target.left(10)});
        Xdotool({"key", "Left", "Delete", "BackSpace"}); // Delete edits, Backspace is judged
        QTRY_COMPARE(beeps, 2);
        QTRY_COMPARE(typed(), target.left(9));
        Xdotool({"key", "End"});
        Xdotool({"type", "--delay", "2", target.mid(9, 1) + target.mid(10)});
        // Delete took an accepted digit out of the box, but the digits box had
        // moved on: retyping it is a mistake, and the test ends one short.
        QTRY_VERIFY(digits().isEmpty());
        // 9 digits kept and 40 typed after the retyped one make 49; that retyped digit is the
        // third beep.
        QCOMPARE(typed(), target.left(9) + target.mid(10));
        QCOMPARE(beeps, 3);
    }

    void aMistakeFreeTestThroughTheKeypad()
    {
        setNumLock(true);
        form->findChild<QPushButton*>("btnStart")->click();
        const QString target = digits();
        QStringList keys;
        for (const QChar digit : target)
            keys << QString("KP_%1").arg(digit);
        // The clock moves before the first key and then stands still, so the result doesn't depend
        // on real typing speed: 50 digits in 20000 ms are 150 a minute.
        tick += 20000; // 50 digits in 20 s
        Xdotool(QStringList{"key", "--delay", "2"} + keys);
        QTRY_VERIFY(digits().isEmpty());
        QCOMPARE(typed(), target);
        QCOMPARE(beeps, 0);
        QCOMPARE(questions,
                 QStringList{"Do you want to submit your speed (150 dpm) to online highscores ?"});
        // The best is kept although the offer to submit was declined.
        QCOMPARE(form->findChild<QLineEdit*>("edtHighest")->text(), QString("150 dpm"));
    }

    void numLockOffBringsUpTheQuestion()
    {
        setNumLock(false);
        form->findChild<QPushButton*>("btnStart")->click();
        QCOMPARE(questions, QStringList{"NumLock is probably turned off. Continue ?"});
        setNumLock(true);
        form->findChild<QPushButton*>("btnStart")->click();
        // The count stays at 1: with Num Lock on, START asks nothing more.
        QCOMPARE(questions.size(), 1);
    }

    // The Yes/No box: only No and Esc decline; the close box goes on.
    void yesNoBoxAnsweredThroughX_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("answer");
        QTest::newRow("enter") << "Return" << int(TAnswer::Yes);
        QTest::newRow("escape") << "Escape" << int(TAnswer::No);
        QTest::newRow("n") << "n" << int(TAnswer::No);
        QTest::newRow("close box") << "close" << int(TAnswer::Cancel);
    }
    void yesNoBoxAnsweredThroughX()
    {
        QFETCH(QString, action);
        QFETCH(int, answer);
        // AskYesNo blocks until it is answered, so the answer is queued first and runs inside the
        // box's own event loop.
        QTimer::singleShot(0, [action] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box);
            QVERIFY(QTest::qWaitForWindowExposed(box));
            if (action == "close") {
                QProcess::execute(QCoreApplication::applicationDirPath() + "/x11_close",
                                  {WindowId(box)});
            } else {
                Xdotool({"windowfocus", "--sync", WindowId(box)});
                Xdotool({"key", action});
            }
        });
        const TAnswer got = AskYesNo(form.get(), "Warning", "Continue ?", false);
        QCOMPARE(int(got), answer);
    }

private:
    // What is still to be typed; the tests take an empty box as the end of the run.
    QString digits() { return form->findChild<QLineEdit*>("edtDigits")->text(); }
    QString typed() { return form->findChild<QLineEdit*>("edtTyped")->text(); }

    // The key toggles, so it is pressed only when the state differs. An unreadable state counts as
    // the wrong one in the wait, which then goes on until the server reports the wanted state.
    void setNumLock(bool on)
    {
        const auto state = NumLockState();
        QVERIFY2(state.has_value(), "Num Lock cannot be read from this X server");
        if (*state != on)
            Xdotool({"key", "Num_Lock"});
        QTRY_COMPARE(NumLockState().value_or(!on), on);
    }

    int beeps = 0;
    std::uint32_t tick = 0;
    QStringList questions;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmSubmit> submit;
};

QTEST_MAIN(TestXKeys)
#include "tst_XKeys.moc"
