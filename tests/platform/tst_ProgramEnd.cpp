// The end of the program asked for while boxes are open: they close as
// cancelled, the innermost first, and a box opened afterwards is never shown;
// a window that keeps its close until its work is done is left open.
#include "platform/MessageBox.h"
#include "platform/ProgramEnd.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QTest>
#include <QTimer>

#include <functional>

namespace
{

// Runs `step` from inside the loop of the next modal window other than
// `outer`, once it is the active one.
void WhenBoxIsOpen(const QWidget* outer, std::function<void()> step)
{
    auto* poll = new QTimer(qApp); // freed once it has run the step
    QObject::connect(poll, &QTimer::timeout, [poll, outer, step] {
        const QWidget* box = QApplication::activeModalWidget();
        if (!box || box == outer)
            return;
        poll->stop();
        poll->deleteLater();
        step();
    });
    poll->start(10);
}

// The windows shown and hidden, in order, by caption ("+Confirm", "-Confirm").
class TWindowLog : public QObject
{
public:
    TWindowLog() { qApp->installEventFilter(this); }
    QStringList entries;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->isWindow() &&
            (event->type() == QEvent::Show || event->type() == QEvent::Hide))
            entries << (event->type() == QEvent::Show ? "+" : "-") + widget->windowTitle();
        return false;
    }
};

// A dialog that refuses every close, as the submission dialog does during a post.
class THoldingDialog : public QDialog
{
protected:
    void closeEvent(QCloseEvent* event) override { event->ignore(); }
};

} // namespace

class TestProgramEnd : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetProgramEnd(); }
    void cleanup() { ResetProgramEnd(); }

    void aBoxOpenedWhileEndingIsNeverShown_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("question") << true;
        QTest::newRow("warning") << false;
    }
    void aBoxOpenedWhileEndingIsNeverShown()
    {
        QFETCH(bool, question);
        RequestProgramEnd();
        QVERIFY(ProgramEnding());
        TWindowLog log;
        // A box that showed would wait for an answer: closed here, so the test goes on.
        QTimer watch;
        connect(&watch, &QTimer::timeout, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        watch.start(5);
        if (question)
            QCOMPARE(AskYesNo(nullptr, "Confirm", "Go on?", true), TAnswer::Cancel);
        else
            Warn(nullptr, "Warning", "Careful.");
        QCOMPARE(log.entries, QStringList());
    }

    void theEndClosesTheOpenBoxesInnermostFirst()
    {
        TWindowLog log;
        bool noneLeft = false;
        WhenBoxIsOpen(nullptr, [&] {
            QWidget* question = QApplication::activeModalWidget();
            WhenBoxIsOpen(question, [&] {
                RequestProgramEnd();
                noneLeft = QApplication::activeModalWidget() == nullptr;
            });
            Warn(question, "Warning", "Careful.");
            // Back in the question's loop: a box opened now is not shown.
            Warn(question, "Later", "Too late.");
        });
        QCOMPARE(AskYesNo(nullptr, "Confirm", "Go on?", true), TAnswer::Cancel);
        QVERIFY(noneLeft);
        QCOMPARE(log.entries, (QStringList{"+Confirm", "+Warning", "-Warning", "-Confirm"}));
    }

    void aWindowThatHoldsItsCloseStaysOpen()
    {
        THoldingDialog dialog;
        bool stillOpen = false;
        WhenBoxIsOpen(nullptr, [&] {
            RequestProgramEnd(); // returns: the refused close is not tried for ever
            stillOpen = dialog.isVisible();
            dialog.reject();
        });
        dialog.exec();
        QVERIFY(stillOpen);
        QVERIFY(ProgramEnding());
    }
};

QTEST_MAIN(TestProgramEnd)
#include "tst_ProgramEnd.moc"
