// What a user does with the real program, each through real X input: the
// window, the Num Lock question, a whole test with its beep and figures, a
// submission as the highscore script receives it, the two links and a close.
// The same checks run against every build: the Linux program and the Windows
// one under Wine (QUELVARIN_PROGRAM is the command that starts it), so the two
// cannot drift apart. QUELVARIN_SCRIPT_URL and QUELVARIN_AUTHOR_URL are the
// addresses the program was built with; QUELVARIN_OPENED names a file where
// the stand-in browser (an xdg-open of the test's own on PATH) writes the
// URLs it is given.
#include "../highscores/LoopbackServer.h"
#include "RunningProgram.h"
#include "XBell.h"
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace
{

// Places in the main window's client area (its layout at 96 dpi).
const QPoint DigitsBox(163, 124);
const QPoint EntryBox(290, 204);
const QPoint StartButton(279, 43);
const QPoint TimeBox(59, 282);
const QPoint SpeedBox(163, 282);
const QPoint HighestBox(267, 282);
const QPoint MistakesBox(163, 306);
const QPoint AuthorLink(20, 333);
const QPoint ScoresLink(279, 333);

constexpr int ClientWidth = 327;
constexpr int ClientHeight = 343;

QByteArray Bytes(const std::string& text)
{
    return QByteArray(text.data(), qsizetype(text.size()));
}

// The request as the highscore script must receive it, written out by hand.
QByteArray ExpectedRequest(const QByteArray& target, const QByteArray& host, const QByteArray& body)
{
    return "POST " + target + " HTTP/1.0\r\n" +
           "Connection: keep-alive\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " +
           QByteArray::number(body.size()) + "\r\n" + "Host: " + host + "\r\n" +
           "Accept: text/html, */*\r\n"
           "Accept-Encoding: identity\r\n"
           "User-Agent: Mozilla/5.0 (Windows; U; Windows NT 5.0; pl-PL; rv:1.7.6) "
           "Gecko/20050226 Firefox/1.0.1\r\n\r\n" +
           body;
}

// The number in a figure such as "42 dpm" or "3 secs."; -1 when it has none.
int Figure(const QString& text, const QString& unit)
{
    const auto match =
        QRegularExpression("^(\\d+) " + QRegularExpression::escape(unit) + "$").match(text);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// `url` with an empty path written as "/", as an HTTP request sends it.
QString Normalised(const QString& url)
{
    QUrl parsed(url);
    if (parsed.path().isEmpty())
        parsed.setPath(QStringLiteral("/"));
    return parsed.toString();
}

} // namespace

class TestXProgramChecks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void windowHasItsCaptionAndSize();
    void numLockOffAsksFirst();
    void wholeTestBeepsOnAMistakeAndCounts();
    void bestIsPostedByteForByte();
    void linksOpenTheirPages();
    void closeEndsTheProgram();
    void closeDuringConfirmEndsTheProgram();

private:
    // START, then the digits of the test once they are there (50 by default);
    // or only the waiting for them.
    QString startTest();
    QString waitForDigits();
    // Types the digits into the entry box, with `wrong` typed first when set.
    void type(const QString& digits, QChar wrong = {});
    // Presses Enter in the next box the program shows (a message box).
    void confirmNextBox();
    // Focuses the X window `window` and presses `key` there.
    static void pressIn(const QString& window, const QString& key);

    TRunningProgram FProgram;
    QTemporaryDir FBrowser; // the stand-in xdg-open and what it was given
    QString FOpened;
};

void TestXProgramChecks::initTestCase()
{
    QVERIFY2(!qEnvironmentVariableIsEmpty("QUELVARIN_PROGRAM"), "QUELVARIN_PROGRAM is not set");
    QVERIFY(FBrowser.isValid());
    FOpened = FBrowser.filePath("opened");
    QFile opener(FBrowser.filePath("xdg-open"));
    QVERIFY(opener.open(QIODevice::WriteOnly));
    opener.write("#!/bin/sh\nprintf '%s\\n' \"$1\" >>\"$QUELVARIN_OPENED\"\n");
    opener.close();
    QVERIFY(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    // The program, Wine's browser hand-over included, finds this one first.
    qputenv("PATH", FBrowser.path().toLocal8Bit() + ':' + qgetenv("PATH"));
    qputenv("QUELVARIN_OPENED", FOpened.toLocal8Bit());
}

void TestXProgramChecks::init()
{
    QVERIFY(SetNumLock(true));
    QFile::remove(FOpened);
    QVERIFY2(FProgram.start(), "the main window did not appear");
    // Wine learns the lock keys' state from the first key its windows get
    // (Windows knows it from the start): a Shift, which changes nothing, tells it.
    FProgram.key({QStringLiteral("shift")});
}

void TestXProgramChecks::cleanup()
{
    FProgram.stop();
}

QString TestXProgramChecks::startTest()
{
    FProgram.click(StartButton);
    return waitForDigits();
}

QString TestXProgramChecks::waitForDigits()
{
    // The count-down takes two seconds before the digits come.
    QString digits;
    const bool came = QTest::qWaitFor(
        [&] {
            digits = FProgram.copyBox(DigitsBox);
            return !digits.isEmpty();
        },
        20000);
    return came ? digits : QString();
}

void TestXProgramChecks::type(const QString& digits, QChar wrong)
{
    WaitPastTheFirstSecond();
    FProgram.click(EntryBox);
    if (!wrong.isNull())
        FProgram.type(wrong);
    FProgram.type(digits);
}

void TestXProgramChecks::pressIn(const QString& window, const QString& key)
{
    Xdotool({"windowfocus", "--sync", window});
    Xdotool({"key", key});
}

void TestXProgramChecks::confirmNextBox()
{
    const QString box = FProgram.waitForOtherWindow();
    QVERIFY2(!box.isEmpty(), "no box came");
    pressIn(box, QStringLiteral("Return"));
    QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(box), 20000);
}

void TestXProgramChecks::windowHasItsCaptionAndSize()
{
    // start() found the window by its exact caption.
    QCOMPARE(Xdotool({"getwindowname", FProgram.window()}),
             QStringLiteral("How fast can you type digits?"));
    QCOMPARE(FProgram.windowGeometry().size(), QSize(ClientWidth, ClientHeight));
}

void TestXProgramChecks::numLockOffAsksFirst()
{
    QVERIFY(SetNumLock(false));
    FProgram.click(StartButton);
    const QString question = FProgram.waitForOtherWindow();
    QVERIFY2(!question.isEmpty(), "START with Num Lock off asked nothing");
    // Esc is No, and START asks again; Enter is Yes: the test goes on.
    pressIn(question, QStringLiteral("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(question), 20000);
    FProgram.click(StartButton);
    confirmNextBox();
    QCOMPARE(waitForDigits().size(), 50);
}

void TestXProgramChecks::wholeTestBeepsOnAMistakeAndCounts()
{
    TBellCounter bells;
    QVERIFY(bells.watching());
    const QString digits = startTest();
    QCOMPARE(digits.size(), 50);
    const QChar wrong = digits[0] == u'1' ? u'2' : u'1';
    type(digits, wrong);
    QTRY_COMPARE_WITH_TIMEOUT(bells.count(), 1, 20000);
    // A new best with a mistake: the program says why it offers nothing.
    confirmNextBox();

    const int seconds = Figure(FProgram.copyBox(TimeBox), QStringLiteral("secs."));
    const int speed = Figure(FProgram.copyBox(SpeedBox), QStringLiteral("dpm"));
    QVERIFY2(seconds >= 1, "no time shown");
    QCOMPARE(speed, 50 * 60 / seconds);
    QCOMPARE(Figure(FProgram.copyBox(HighestBox), QStringLiteral("dpm")), speed);
    QCOMPARE(FProgram.copyBox(MistakesBox), QStringLiteral("1"));
    QCOMPARE(bells.count(), 1);
}

void TestXProgramChecks::bestIsPostedByteForByte()
{
    const QUrl url(qEnvironmentVariable("QUELVARIN_SCRIPT_URL"));
    QVERIFY2(url.isValid() && url.port() > 0, "QUELVARIN_SCRIPT_URL names no port");
    if (url.host() != u"localhost" && url.host() != u"127.0.0.1")
        QSKIP("the program posts to another machine; only a loopback address can be caught");
    TAnswerScript answer;
    answer.answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    answer.end = TAnswerScript::TEnd::Close;
    TLoopbackServer server(answer, std::uint16_t(url.port()));

    const QString digits = startTest();
    QCOMPARE(digits.size(), 50);
    type(digits);
    confirmNextBox(); // "Do you want to submit your speed ...": Yes
    const QString dialog = FProgram.waitForOtherWindow(QStringLiteral("^Submit score$"));
    QVERIFY2(!dialog.isEmpty(), "the submission dialog did not open");
    Xdotool({"windowfocus", "--sync", dialog});
    const std::string nick = "Kot 7";
    FProgram.type(QString::fromStdString(nick));
    FProgram.key({QStringLiteral("Return")});
    QVERIFY(server.finish());
    pressIn(dialog, QStringLiteral("Escape"));
    QTRY_VERIFY_WITH_TIMEOUT(!FProgram.isViewable(dialog), 20000);

    const int speed = Figure(FProgram.copyBox(HighestBox), QStringLiteral("dpm"));
    QVERIFY(speed > 0);
    const QByteArray request = Bytes(server.request());
    const std::string code = request.mid(request.lastIndexOf("&time=") + 6).toStdString();
    QVERIFY2(CheckCodeMatches(nick, speed, code), request.constData());
    const QByteArray host =
        url.host().toLatin1() + (url.port() == 80 ? "" : ":" + QByteArray::number(url.port()));
    QCOMPARE(request, ExpectedRequest(url.path().toLatin1(), host,
                                      Bytes(ComposeSubmissionBody(nick, speed, code))));
}

void TestXProgramChecks::linksOpenTheirPages()
{
    // The URLs handed to the browser, one a line. Wine's hand-over to the
    // browser writes the empty path of "http://host?query" as "/", which asks
    // the server for the very same thing; so an empty path counts as "/".
    const auto opened = [this] {
        QFile file(FOpened);
        QStringList urls;
        if (file.open(QIODevice::ReadOnly))
            urls = QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
        for (QString& url : urls)
            url = Normalised(url);
        return urls;
    };
    const QString author = Normalised(qEnvironmentVariable("QUELVARIN_AUTHOR_URL") + "?morvik");
    const QString scores = Normalised(qEnvironmentVariable("QUELVARIN_SCRIPT_URL") + "?op=show");
    FProgram.click(AuthorLink);
    QTRY_COMPARE_WITH_TIMEOUT(opened(), QStringList{author}, 20000);
    FProgram.click(ScoresLink);
    QTRY_COMPARE_WITH_TIMEOUT(opened(), (QStringList{author, scores}), 20000);
}

void TestXProgramChecks::closeEndsTheProgram()
{
    RequestClose(FProgram.window());
    QVERIFY2(FProgram.waitForExit(), "the program is still running after its window was closed");
}

void TestXProgramChecks::closeDuringConfirmEndsTheProgram()
{
    // A new best without a mistake asks whether to submit it.
    const QString digits = startTest();
    QCOMPARE(digits.size(), 50);
    type(digits);
    const QString confirm = FProgram.waitForOtherWindow();
    QVERIFY2(!confirm.isEmpty(), "a new best asked nothing");
    const QString pid = QString::number(FProgram.processId());
    // A box disables the window it blocks. On X the window manager's close
    // still reaches it; Windows (and Wine) keep the close box of a disabled
    // window from it, and only a WM_CLOSE sent by another program, as Task
    // Manager's "End task" sends, does.
    QStringList postClose =
        qEnvironmentVariable("QUELVARIN_POST_CLOSE").split(u' ', Qt::SkipEmptyParts);
    if (postClose.isEmpty()) {
        RequestClose(FProgram.window());
    } else {
        const QString program = postClose.takeFirst();
        QCOMPARE(QProcess::execute(program, postClose << "How fast can you type digits?"), 0);
    }
    // Until the program has ended, no "Submit score" dialog may come up.
    bool dialogShown = false;
    const bool ended = QTest::qWaitFor(
        [&] {
            if (!Xdotool(
                     {"search", "--all", "--onlyvisible", "--pid", pid, "--name", "^Submit score$"})
                     .isEmpty())
                dialogShown = true;
            return dialogShown || FProgram.hasEnded();
        },
        20000);
    QVERIFY2(!dialogShown, "the close while \"Confirm\" was open went on to \"Submit score\"");
    QVERIFY2(ended && FProgram.waitForExit(),
             "the program is still running after its window was closed during \"Confirm\"");
    QCOMPARE(FProgram.exitCode(), 0);
}

QTEST_MAIN(TestXProgramChecks)
#include "tst_XProgramChecks.moc"
