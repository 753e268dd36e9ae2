// Close requests through the window system while the submission dialog is
// busy posting: the dialog's own, or the main window's, which ends the
// program. The blocked main window keeps its close for later; the dialog's
// close waits for the post. A stored score then closes the dialog; a failed
// post (an error answer, or none until the deadline) leaves it open with its
// line and Submit, and the next close closes it, unless the program is
// ending: then it closes whatever the post's end. Then no worker thread or
// connection is left, and the main window closes if it was asked to.
#include "highscores/SubmitFrm.h"
#include "highscores/SynchHttp.h"
#include "platform/ProgramEnd.h"
#include "typing/MainFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <chrono>

namespace
{

// Long enough that both close requests, each sent by a process of its own,
// arrive while the post still runs, also on a busy machine.
constexpr std::chrono::milliseconds PostDeadline{5000};

int ThreadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

void CloseThroughX(QWidget* window)
{
    QProcess::execute(QCoreApplication::applicationDirPath() + "/x11_close",
                      {QString::number(window->winId())});
}

} // namespace

class TestCloseBusy : public QObject
{
    Q_OBJECT

private slots:
    void init() { ResetProgramEnd(); }

    void closeDuringThePost_data()
    {
        const QByteArray error("HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n");
        const QByteArray stored("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
        QTest::addColumn<bool>("mainWindow");   // whose close: the main window's or the dialog's
        QTest::addColumn<QByteArray>("answer"); // empty: none at all
        QTest::addColumn<int>("afterMs");
        QTest::addColumn<QString>("line"); // empty: the dialog closes after the post
        QTest::newRow("dialog, never answered")
            << false << QByteArray() << 0 << QString("Not sent: no answer.");
        QTest::newRow("dialog, 500 after 2 s")
            << false << error << 2000 << QString("Not sent: server error.");
        QTest::newRow("dialog, 200 after 2 s") << false << stored << 2000 << QString();
        QTest::newRow("main window, 500 after 2 s") << true << error << 2000 << QString();
        QTest::newRow("main window, 200 after 2 s") << true << stored << 2000 << QString();
    }

    void closeDuringThePost()
    {
        QFETCH(bool, mainWindow);
        QFETCH(QByteArray, answer);
        QFETCH(int, afterMs);
        QFETCH(QString, line);
        // The server: takes connections, reads nothing, answers after a while or never.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> connections;
        int disconnected = 0;
        connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connections << socket;
                connect(socket, &QTcpSocket::disconnected, [&] { ++disconnected; });
                if (!answer.isEmpty())
                    QTimer::singleShot(afterMs, socket, [socket, answer] {
                        socket->write(answer);
                        socket->disconnectFromHost();
                    });
            }
        });
        const qint64 postEndsMs = answer.isEmpty() ? PostDeadline.count() : afterMs;

        std::uint32_t tick = 0;
        TPlatform platform = SystemPlatform();
        platform.tickCount = [&] { return tick; };
        platform.beep = [] {};
        platform.askYesNo = [](QWidget*, const QString&, const QString&, bool) {
            return TAnswer::Yes;
        };
        TfrmMain form(platform);
        THttpPostOptions options;
        options.total = PostDeadline;
        options.connect = PostDeadline;
        TfrmSubmit submit(TSubmitServices{platform,
                                          QStringLiteral("http://127.0.0.1:%1/morvik/highscores.pl")
                                              .arg(server.serverPort())
                                              .toStdString(),
                                          [&](const std::string& url, const std::string& body,
                                              int sleepMs, const TSynchWait& wait) {
                                              return PostSynch(url, body, sleepMs, options, wait);
                                          }},
                          &form);
        frmSubmit = &submit;
        form.findChild<QCheckBox*>("cbCount")->setChecked(false);
        form.findChild<QCheckBox*>("cbWarnNumLock")->setChecked(false);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        const int threadsBefore = ThreadCount();

        // The steps inside the dialog run from this timer, within the modal
        // loops that the last digit opens.
        enum class TStep { WaitForDialog, WaitForPost, WaitForPostToEnd, Done };
        TStep step = TStep::WaitForDialog;
        QElapsedTimer sinceClose;
        qint64 postEndedAfterMs = -1;
        bool mainRefusedClose = false;
        bool dialogOpen = false;
        QString failureLine;
        bool submitEnabled = false;
        // What the dialog shows once the post is over.
        const auto postEnded = [&] {
            postEndedAfterMs = sinceClose.elapsed();
            mainRefusedClose = form.isVisible();
            dialogOpen = submit.isVisible();
            auto* failure = submit.findChild<QLabel*>("lblFailure");
            failureLine = failure->isVisible() ? failure->text() : QString();
            submitEnabled = dialogOpen && submit.findChild<QPushButton*>("btnSubmit")->isEnabled();
            step = TStep::Done;
        };
        QTimer driver;
        connect(&driver, &QTimer::timeout, [&] {
            switch (step) {
            case TStep::WaitForDialog:
                if (QApplication::activeModalWidget() == &submit && submit.isVisible()) {
                    submit.findChild<QLineEdit*>("edtNick")->setText("stormy");
                    QTimer::singleShot(0, submit.findChild<QPushButton*>("btnSubmit"),
                                       &QPushButton::click);
                    step = TStep::WaitForPost;
                }
                break;
            case TStep::WaitForPost:
                if (submit.findChild<QLabel*>("lblLoading")->isVisible() &&
                    !connections.isEmpty()) {
                    CloseThroughX(mainWindow ? static_cast<QWidget*>(&form) : &submit);
                    sinceClose.start();
                    step = TStep::WaitForPostToEnd;
                }
                break;
            case TStep::WaitForPostToEnd:
                if (!submit.findChild<QLabel*>("lblLoading")->isVisible()) {
                    postEnded();
                    if (submit.isVisible())
                        CloseThroughX(&submit); // a second close, now that it is over
                }
                break;
            case TStep::Done:
                break;
            }
        });
        driver.start(20);

        form.findChild<QPushButton*>("btnStart")->click();
        const QString target = form.findChild<QLineEdit*>("edtDigits")->text();
        QCOMPARE(target.size(), 50);
        tick += 20000; // 50 digits in 20 s: 150 dpm, a new best without mistakes
        QTest::keyClicks(form.findChild<QLineEdit*>("edtTyped"), target);
        // Back here once the dialog has closed: at once after a stored score.
        if (step == TStep::WaitForPostToEnd)
            postEnded();
        QCOMPARE(step, TStep::Done);
        QVERIFY(!submit.isVisible());

        QVERIFY2(mainRefusedClose, "the blocked main window closed");
        // The close waited for the post, which the answer or the deadline ended.
        QVERIFY2(postEndedAfterMs >= postEndsMs / 2,
                 "the dialog's close ended the post before its time");
        QVERIFY2(postEndedAfterMs < postEndsMs + 2000,
                 qPrintable(QString("the post ended %1 ms after the close").arg(postEndedAfterMs)));
        QCOMPARE(dialogOpen, !line.isEmpty());
        QCOMPARE(failureLine, line);
        QCOMPARE(submitEnabled, !line.isEmpty());
        QTRY_COMPARE(ThreadCount(), threadsBefore);
        QCOMPARE(connections.size(), 1);
        QTRY_COMPARE(disconnected, 1);

        // The main window's close, asked for during the post, is carried out
        // once the dialog is gone.
        if (mainWindow)
            QTRY_VERIFY(!form.isVisible());
        else
            QVERIFY(form.isVisible());
        frmSubmit = nullptr;
    }
};

QTEST_MAIN(TestCloseBusy)
#include "tst_CloseBusy.moc"
