// Close requests while the submission dialog is busy posting to a server that
// accepts the connection and never answers. The blocked main window refuses
// its close; the dialog's close waits for the post, which ends at its
// deadline; then no worker thread or connection is left, and the main window
// closes when asked.
#include "highscores/SubmitFrm.h"
#include "highscores/SynchHttp.h"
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

constexpr std::chrono::milliseconds PostDeadline{3000};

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
    void closeWhileThePostHangs()
    {
        // The silent server: takes connections, reads nothing, answers nothing.
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QTcpSocket*> connections;
        int disconnected = 0;
        connect(&server, &QTcpServer::newConnection, [&] {
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                connections << socket;
                connect(socket, &QTcpSocket::disconnected, [&] { ++disconnected; });
            }
        });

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
        enum class TStep { WaitForDialog, WaitForPost, WaitForDialogToClose, Done };
        TStep step = TStep::WaitForDialog;
        QElapsedTimer sinceClose;
        qint64 dialogClosedAfterMs = -1;
        bool mainRefusedClose = false;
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
                    CloseThroughX(&form);
                    CloseThroughX(&submit);
                    sinceClose.start();
                    step = TStep::WaitForDialogToClose;
                }
                break;
            case TStep::WaitForDialogToClose:
                if (!submit.isVisible()) {
                    dialogClosedAfterMs = sinceClose.elapsed();
                    mainRefusedClose = form.isVisible();
                    step = TStep::Done;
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
        QTRY_VERIFY_WITH_TIMEOUT(step == TStep::Done, 30000);

        QVERIFY2(mainRefusedClose, "the blocked main window closed");
        // The close waited for the post, which only its deadline ended.
        QVERIFY2(dialogClosedAfterMs >= PostDeadline.count() / 2,
                 "the dialog closed while the post was still running");
        QVERIFY2(
            dialogClosedAfterMs < PostDeadline.count() + 2000,
            qPrintable(
                QString("the dialog closed %1 ms after the request").arg(dialogClosedAfterMs)));
        QTRY_COMPARE(ThreadCount(), threadsBefore);
        QCOMPARE(connections.size(), 1);
        QTRY_COMPARE(disconnected, 1);

        CloseThroughX(&form);
        QTRY_VERIFY(!form.isVisible());
        frmSubmit = nullptr;
    }
};

QTEST_MAIN(TestCloseBusy)
#include "tst_CloseBusy.moc"
