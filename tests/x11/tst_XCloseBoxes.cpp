// The real program's main window closed through the window system while a box
// or the submission dialog is open: the Num Lock question, "Sorry...", the
// question whether to submit, the dialog and its nick warning. The box closes
// as cancelled, no box or dialog that would follow it is shown (the dialog
// after a cancelled question above all), and the program ends with exit code
// 0. A close during a post lets the post finish, failed or not, and then ends
// the program. Under a window manager the close is a click on the main
// window's close box; without one, the message that close box sends.
#include "RunningProgram.h"
#include "XMapWatch.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrl>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);

constexpr int WaitMs = 20000;

enum class TBox { NumLockQuestion, Sorry, Confirm, Dialog, NickWarning };

QString Xprop(const QStringList& arguments)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), arguments);
    xprop.waitForFinished(WaitMs);
    return QString::fromLatin1(xprop.readAllStandardOutput());
}

bool WindowManagerRuns()
{
    return Xprop({"-root", "_NET_SUPPORTING_WM_CHECK"}).contains(QStringLiteral("window id"));
}

} // namespace

class TestXCloseBoxes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void closeWhileABoxIsOpen_data();
    void closeWhileABoxIsOpen();
    void closeDuringAPost_data();
    void closeDuringAPost();

private:
    // A test without count-down and its last digit typed, with a wrong key first when asked.
    void typeATest(bool mistake);
    // The box that the program shows next, named by `caption`, with the X focus.
    QString nextBox(const QString& caption);
    // The main window's close, through its close box where a window manager frames it.
    void closeMainWindow();
    // Waits for the program to end, reading the maps meanwhile: their names come
    // from the X server while the windows are there.
    bool waitForEnd(TMapWatch& maps);

    TRunningProgram FProgram;
    bool FFramed = false;
};

void TestXCloseBoxes::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("QUELVARIN_PROGRAM"), "QUELVARIN_PROGRAM is not set");
    FFramed = WindowManagerRuns();
    qInfo("%s", FFramed ? "closed through a window manager's close box"
                        : "closed by WM_DELETE_WINDOW, no window manager");
}

void TestXCloseBoxes::cleanup()
{
    FProgram.stop();
}

void TestXCloseBoxes::typeATest(bool mistake)
{
    // From the first control: the count-down off, then START.
    FProgram.key({"Tab", "Tab", "space", "Return"});
    QString digits;
    QVERIFY(QTest::qWaitFor(
        [&] {
            digits = FProgram.copyBox(DigitsBox);
            return !digits.isEmpty();
        },
        WaitMs));
    QCOMPARE(digits.size(), 50);
    WaitPastTheFirstSecond();
    FProgram.click(EntryBox);
    if (mistake)
        FProgram.type(digits[0] == u'1' ? "2" : "1");
    FProgram.type(digits);
}

QString TestXCloseBoxes::nextBox(const QString& caption)
{
    const QString box = FProgram.waitForOtherWindow('^' + caption + '$');
    if (!box.isEmpty())
        Xdotool({"windowfocus", "--sync", box});
    return box;
}

void TestXCloseBoxes::closeMainWindow()
{
    if (!FFramed) {
        RequestClose(FProgram.window());
        return;
    }
    // The close box is the last button of the title bar, at its right end.
    const QStringList sides =
        Xprop({"-id", FProgram.window(), "_NET_FRAME_EXTENTS"}).section('=', 1).split(',');
    QCOMPARE(sides.size(), 4);
    const int right = sides[1].trimmed().toInt();
    const int top = sides[2].trimmed().toInt();
    const QRect client = FProgram.windowGeometry();
    const QPoint closeBox(client.right() + right - 10, client.top() - top / 2);
    Xdotool(
        {"mousemove", QString::number(closeBox.x()), QString::number(closeBox.y()), "click", "1"});
}

bool TestXCloseBoxes::waitForEnd(TMapWatch& maps)
{
    return QTest::qWaitFor(
        [&] {
            maps.mapped();
            return FProgram.hasEnded();
        },
        WaitMs);
}

void TestXCloseBoxes::closeWhileABoxIsOpen_data()
{
    QTest::addColumn<TBox>("box");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Num Lock question") << TBox::NumLockQuestion << "Warning";
    QTest::newRow("Sorry...") << TBox::Sorry << "Warning";
    QTest::newRow("Confirm") << TBox::Confirm << "Confirm";
    QTest::newRow("Submit score") << TBox::Dialog << "Submit score";
    QTest::newRow("Please enter your nick.") << TBox::NickWarning << "Warning";
}

void TestXCloseBoxes::closeWhileABoxIsOpen()
{
    QFETCH(TBox, box);
    QFETCH(QString, caption);
    QVERIFY(SetNumLock(box != TBox::NumLockQuestion));
    QVERIFY2(FProgram.start(), "the main window did not appear");
    if (box == TBox::NumLockQuestion) {
        FProgram.key({"Return"});
    } else {
        typeATest(box == TBox::Sorry);
        if (box == TBox::Dialog || box == TBox::NickWarning) {
            const QString question = nextBox("Confirm");
            QVERIFY2(!question.isEmpty(), "the question whether to submit did not come");
            FProgram.key({"Return"});
        }
        if (box == TBox::NickWarning) {
            QVERIFY2(!nextBox("Submit score").isEmpty(), "the dialog did not open");
            FProgram.key({"Return"}); // Submit, with no nick
        }
    }
    const QString shown = nextBox(caption);
    QVERIFY2(!shown.isEmpty(), qPrintable("no box \"" + caption + "\" came"));

    TMapWatch maps;
    QVERIFY(maps.watching());
    closeMainWindow();
    const bool ended = waitForEnd(maps);
    QVERIFY2(maps.mapped().isEmpty(),
             qPrintable("shown after the close: " + maps.mapped().join(", ")));
    QVERIFY2(ended, "the program is still running after the close");
    QCOMPARE(FProgram.exitCode(), 0);
}

void TestXCloseBoxes::closeDuringAPost_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("stored") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
    QTest::newRow("refused") << QByteArray("HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n");
}

void TestXCloseBoxes::closeDuringAPost()
{
    QFETCH(QByteArray, answer);
    const QUrl url(qEnvironmentVariable("QUELVARIN_SCRIPT_URL"));
    QVERIFY2(url.isValid() && url.port() > 0, "QUELVARIN_SCRIPT_URL names no port");
    if (url.host() != u"localhost" && url.host() != u"127.0.0.1")
        QSKIP("the program posts to another machine; only a loopback address can be caught");
    // The highscore script: answers two seconds after the request came.
    constexpr int AnswerAfterMs = 2000;
    QTcpServer server;
    QElapsedTimer sinceRequest;
    QElapsedTimer sinceAnswer;
    connect(&server, &QTcpServer::newConnection, [&] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            sinceRequest.start();
            QTimer::singleShot(AnswerAfterMs, socket, [&, socket] {
                socket->write(answer);
                socket->disconnectFromHost();
                sinceAnswer.start();
            });
        }
    });

    QVERIFY(SetNumLock(true));
    QVERIFY2(FProgram.start(), "the main window did not appear");
    typeATest(false);
    QVERIFY2(!nextBox("Confirm").isEmpty(), "the question whether to submit did not come");
    FProgram.key({"Return"});
    const QString dialog = nextBox("Submit score");
    QVERIFY2(!dialog.isEmpty(), "the dialog did not open");
    FProgram.type("Kot");
    // The program's address is built in (with_own_loopback.sh keeps its port free).
    QVERIFY2(server.listen(QHostAddress::LocalHost, quint16(url.port())),
             qPrintable(server.errorString()));
    FProgram.key({"Return"});
    QVERIFY2(QTest::qWaitFor([&] { return sinceRequest.isValid(); }, WaitMs), "nothing was posted");

    TMapWatch maps;
    QVERIFY(maps.watching());
    closeMainWindow();
    const bool ended = waitForEnd(maps);
    QVERIFY2(maps.mapped().isEmpty(),
             qPrintable("shown after the close: " + maps.mapped().join(", ")));
    QVERIFY2(ended, "the program is still running after the close");
    QVERIFY2(sinceAnswer.isValid(), "the program ended before the answer came");
    QVERIFY2(sinceAnswer.elapsed() < WaitMs / 2, "the program ended long after the answer");
    QCOMPARE(FProgram.exitCode(), 0);
}

QTEST_MAIN(TestXCloseBoxes)
#include "tst_XCloseBoxes.moc"
