// The submission dialog on a real X server: placed over the main window, and
// its spinner turning while the post keeps the GUI thread waiting.
#include "highscores/SubmitFrm.h"
#include "typing/MainFrm.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>

class TestXSubmit : public QObject
{
    Q_OBJECT

private slots:
    void centredAndSpinning()
    {
        TPlatform platform = SystemPlatform();
        platform.askYesNo = [](QWidget*, const QString&, const QString&, bool) {
            return TAnswer::Yes;
        };
        TfrmMain form(platform);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));

        QList<QImage> frames;
        // A slow post, waited for the way PostSynch waits: messages, then 100 ms of sleep.
        auto slowPost = [&](const std::string&, const std::string&, int sleepMs) {
            auto* spinner = frmSubmit->findChild<QLabel*>("gifLoading");
            QElapsedTimer clock;
            clock.start();
            while (clock.elapsed() < 1500) {
                QCoreApplication::processEvents();
                const QPoint at = spinner->mapToGlobal(QPoint(0, 0));
                frames << spinner->screen()->grabWindow(0, at.x(), at.y(), 16, 16).toImage();
                QThread::msleep(static_cast<unsigned long>(sleepMs));
            }
        };
        TfrmSubmit dialog(TSubmitServices{platform, "", slowPost}, &form);
        frmSubmit = &dialog;

        QRect placed;
        QTimer::singleShot(0, &dialog, [&] {
            QVERIFY(QTest::qWaitForWindowExposed(&dialog));
            placed = dialog.frameGeometry();
            dialog.findChild<QLineEdit*>("edtNick")->setText("Bob");
            dialog.findChild<QPushButton*>("btnSubmit")->click();
            dialog.reject();
        });
        AskForSubmit(150);
        frmSubmit = nullptr;

        const QRect main = form.frameGeometry();
        QCOMPARE(placed.size(), QSize(225, 69)); // no window manager, so no frame
        QVERIFY2(qAbs(placed.center().x() - main.center().x()) <= 1 &&
                     qAbs(placed.center().y() - main.center().y()) <= 1,
                 qPrintable(QString("dialog centre %1,%2, main window centre %3,%4")
                                .arg(placed.center().x())
                                .arg(placed.center().y())
                                .arg(main.center().x())
                                .arg(main.center().y())));
        QVERIFY(frames.size() >= 10);
        int changes = 0;
        for (qsizetype i = 1; i < frames.size(); ++i)
            changes += frames[i] != frames[i - 1];
        QVERIFY2(changes >= frames.size() / 2, qPrintable(QString::number(changes)));
    }
};

QTEST_MAIN(TestXSubmit)
#include "tst_XSubmit.moc"
