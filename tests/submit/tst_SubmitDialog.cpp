// The submission dialog: the question before it, its states, the nick it
// posts, and the whole road from a typed test to the bytes on the wire.
#include "../highscores/LoopbackServer.h"
#include "../typing/FakePlatform.h"
#include "highscores/HttpPost.h"
#include "highscores/NickText.h"
#include "highscores/PostFailure.h"
#include "highscores/SubmitFrm.h"
#include "highscores/SynchHttp.h"
#include "protocol/FormEncoding.h"
#include "protocol/ScrambleNick.h"
#include "protocol/Win1250.h"
#include "typing/MainFrm.h"

#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>

namespace
{

// The fields of a form body, decoded to bytes.
QMap<QString, QByteArray> Fields(const std::string& body)
{
    // Splits at each & and then at the first =, so op=add gives op and add. QMap keeps its keys
    // sorted and one value per key: a repeated field keeps its last value, and keys() comes back
    // in alphabetical order, not in the order sent.
    QMap<QString, QByteArray> fields;
    for (const QString& pair : QString::fromStdString(body).split('&')) {
        // An empty result from FormDecode is stored as "?", so a badly encoded value shows up as a
        // failed comparison in the test instead of a crash on an empty optional.
        const auto value = FormDecode(pair.section('=', 1).toStdString());
        fields.insert(pair.section('=', 0, 0), value ? QByteArray::fromStdString(*value) : "?");
    }
    return fields;
}

} // namespace

// Most tests drive a dialog whose post function is a lambda: it records the body, runs the
// duringPost hook while the dialog is still busy, and hands back postFailure as the outcome. The
// tests about a server's answers use realDialog instead, which goes through PostSynch to a
// loopback server. Either way the outcome is read off the controls by stateOf. AskForSubmit takes
// only a speed and finds its dialog through the global frmSubmit, so that pointer has to name a
// living dialog while a test runs.
class TestSubmitDialog : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before every test function and again before every data row, so no row
    // sees the texts, bodies or hooks of another. The parent window is made before the dialog that
    // is given it.
    void init()
    {
        fake = TFakePlatform();
        bodies.clear();
        duringPost = nullptr;
        postFailure = nullptr;
        main = std::make_unique<QWidget>();
        main->setGeometry(300, 200, 327, 343);
        dialog = std::make_unique<TfrmSubmit>(
            TSubmitServices{fake.platform(), "http://scores.test/morvik/highscores.pl",
                            [this](const std::string& url, const std::string& body, int sleepMs,
                                   const TSynchWait& wait) {
                                // QCOMPARE and QVERIFY leave the enclosing function with a plain
                                // return, which a lambda returning an exception_ptr cannot have;
                                // hence the inner void lambda. A failed check ends only that inner
                                // one, and the post goes on.
                                [&] {
                                    QCOMPARE(url, std::string(
                                                      "http://scores.test/morvik/highscores.pl"));
                                    QCOMPARE(sleepMs, 100);
                                    QVERIFY(wait.processMessages && wait.wakeIn);
                                }();
                                // Recorded before the hook runs, so a post whose hook throws or
                                // closes the dialog still counts as one body.
                                bodies.push_back(body);
                                // The submit handler is still on the stack here, so what the hook
                                // sees is the dialog in its busy state.
                                if (duringPost)
                                    duringPost();
                                // Null tells the dialog that the post succeeded; anything else is
                                // the error that it turns into its failure line.
                                return postFailure;
                            }},
            main.get());
        frmSubmit = dialog.get();
    }
    // The global is cleared first so that it never points at a destroyed dialog. The dialogs go
    // before main, their parent: a Qt parent deletes its children, and the unique_ptrs would then
    // delete them a second time.
    void cleanup()
    {
        frmSubmit = nullptr;
        real.reset();
        dialog.reset();
        main.reset();
    }

    void layout()
    {
        QCOMPARE(dialog->windowTitle(), QString("Submit score"));
        QCOMPARE(dialog->size(), QSize(225, 69));
        // Equal minimum and maximum sizes are what keeps the user from resizing the dialog.
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QVERIFY(!(dialog->windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(dialog->windowFlags() & Qt::WindowMaximizeButtonHint));
        QCOMPARE(nick()->geometry(), QRect(8, 24, 121, 21));
        QCOMPARE(submit()->geometry(), QRect(144, 6, 75, 25));
        QCOMPARE(cancel()->geometry(), QRect(144, 38, 75, 25));
        QVERIFY(submit()->isDefault());
        QCOMPARE(dialog->findChild<QLabel*>("gifLoading")->geometry(), QRect(8, 48, 16, 16));
        QCOMPARE(loading()->text(), QString("Submiting..."));
        QCOMPARE(loading()->pos(), QPoint(28, 49));
        // At least as wide as its size hint, so that the text is not cut off in whatever font the
        // machine has.
        QVERIFY(loading()->width() >= loading()->sizeHint().width());
        QCOMPARE(dialog->findChild<QLabel*>("lblNick")->text(), QString("Nick:"));
        QCOMPARE(dialog->findChild<QLabel*>("lblNick")->buddy(), nick());
        // The movie reads its GIF when it first turns.
        QVERIFY(dialog->findChild<QLabel*>("gifLoading")->movie());
        // A movie of the test's own on the same resource, so the file can be checked without
        // starting the dialog's spinner.
        QMovie spinner(QStringLiteral(":/quelvarin/spinner.gif"));
        QVERIFY(spinner.isValid());
        QCOMPARE(spinner.frameCount(), 12);
        QCOMPARE(spinner.loopCount(), -1); // without end
        QImageReader gif(spinner.fileName());
        // Each read() moves the reader on by one frame, so the delay is asked after it. Twelve
        // frames of 100 ms make one turn of the spinner last 1.2 seconds.
        for (int frame = 0; frame < 12; ++frame) {
            QVERIFY(gif.read().size() == QSize(16, 16));
            QCOMPARE(gif.nextImageDelay(), 100);
        }
        // The line that tells of a failed post stands where the busy line does.
        QCOMPARE(failureLine()->pos(), QPoint(8, 49));
        QVERIFY(failureLine()->isHidden());
    }

    // Only No keeps the dialog away; closing the question from its title bar, which arrives as
    // Cancel, counts as Yes.
    void theQuestion_data()
    {
        QTest::addColumn<TAnswer>("answer");
        QTest::addColumn<bool>("shown");
        QTest::newRow("yes") << TAnswer::Yes << true;
        QTest::newRow("closed from the title bar") << TAnswer::Cancel << true;
        QTest::newRow("no") << TAnswer::No << false;
    }
    void theQuestion()
    {
        QFETCH(TAnswer, answer);
        QFETCH(bool, shown);
        // A value unlike the 321 asked about: if it is still 1 afterwards, AskForSubmit left the
        // dialog's speed alone.
        dialog->FSpeed = 1;
        fake.answers = {answer};
        bool wasShown = false;
        // Queued beforehand because AskForSubmit does not return while the dialog is open: the
        // call runs from the dialog's own event loop, notes that it is visible and closes it.
        // Without the reject the test would hang.
        QTimer::singleShot(0, dialog.get(), [&] {
            wasShown = dialog->isVisible();
            dialog->reject();
        });
        AskForSubmit(321);
        QCOMPARE(fake.questions,
                 QStringList{"Do you want to submit your speed (321 dpm) to online highscores ?"});
        QCOMPARE(wasShown, shown);
        QCOMPARE(dialog->FSpeed, shown ? 321 : 1);
        if (!shown) // nothing was left waiting to run
            QTRY_VERIFY(!dialog->isVisible());
    }

    // The expected nick is the Windows-1250 bytes in form encoding: Ł is byte A3 and becomes %A3,
    // a plain blank becomes +, and a no-break space is byte A0 and becomes %A0. Blanks of both
    // kinds are trimmed at the ends only.
    void submitting_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("posted"); // the nick field, still encoded; empty: warned
        QTest::newRow("plain") << "Ala7" << QByteArray("Ala7");
        QTest::newRow("trimmed, inner blank kept") << "  Ala Ma \t" << QByteArray("Ala+Ma");
        QTest::newRow("polish") << "Łódź" << QByteArray("%A3%F3d%9F");
        QTest::newRow("form characters") << "a&b=c+d%" << QByteArray("a%26b%3Dc%2Bd%25");
        QTest::newRow("no-break spaces trimmed, inner one kept")
            << "\u00A0Ala\u00A0Ma\u00A0" << QByteArray("Ala%A0Ma");
        QTest::newRow("blanks only") << "   " << QByteArray();
        QTest::newRow("no-break spaces only") << "\u00A0 \u00A0" << QByteArray();
        QTest::newRow("tabs only") << "\t\t" << QByteArray();
    }
    void submitting()
    {
        QFETCH(QString, typed);
        QFETCH(QByteArray, posted);
        dialog->FSpeed = 300;
        dialog->show();
        nick()->setText(typed);
        QString busyState;
        // Runs inside the post. The state is only stored here and compared later, since a failed
        // check in this lambda would leave the lambda and not the test. The nick box stays enabled
        // while busy, so the Return and Escape keys do reach the dialog.
        duringPost = [&] {
            busyState = state();
            // Nothing starts a second post or closes the dialog meanwhile.
            QTest::keyClick(nick(), Qt::Key_Return);
            QTest::keyClick(nick(), Qt::Key_Escape);
            submit()->click();
            QVERIFY(dialog->isVisible());
        };
        QTest::keyClick(nick(), Qt::Key_Return); // Enter in the nick box presses Submit

        // A nick that is blank after trimming gives the warning and no post, and the dialog stays
        // ready for another try.
        if (posted.isEmpty()) {
            QCOMPARE(fake.warnings, QStringList{"Please enter your nick."});
            QVERIFY(bodies.empty());
            QCOMPARE(state(), QString("ready"));
            return;
        }
        QVERIFY(fake.warnings.isEmpty());
        // One body, although Return and a click on Submit also came in while the post was running.
        QCOMPARE(bodies.size(), std::size_t(1));
        QCOMPARE(busyState, QString("busy"));
        QCOMPARE(state(), QString("done"));
        QVERIFY(dialog->isVisible());

        const QByteArray body = QByteArray::fromStdString(bodies.front());
        // The order of the fields is part of the check. For the trimmed row the body has to start
        // with op=add&nick=Ala+Ma&speed=300&time= and the check code follows.
        QVERIFY2(body.startsWith("op=add&nick=" + posted + "&speed=300&time="), body.constData());
        // The check code is made from the trimmed nick's Windows-1250 bytes before form encoding:
        // for Łódź from the four bytes A3 F3 64 9F, not from the text %A3%F3d%9F.
        const auto bytes = Win1250FromUtf8(TrimNick(typed).toStdString());
        QVERIFY(bytes);
        QVERIFY(CheckCodeMatches(*bytes, 300, Fields(bodies.front())["time"].toStdString()));

        QTest::keyClick(nick(), Qt::Key_Return); // Done: Enter does nothing
        // Still the one body from before: Submit is disabled in the done state, so Enter has no
        // button to press.
        QCOMPARE(bodies.size(), std::size_t(1));
        QTest::keyClick(dialog.get(), Qt::Key_Escape); // Esc closes it
        QVERIFY(!dialog->isVisible());
        dialog->show(); // the next showing: Ready again, the nick kept (tabs never enter)
        QCOMPARE(state(), QString("ready"));
        QCOMPARE(nick()->text(), NickAsTyped(typed));
    }

    // What the nick box shows is what is posted: typed keys and pastes are
    // kept without control characters and in composed form; what Windows-1250
    // cannot hold, or a sixteenth character, is refused with the beep.
    void theNickBoxKeepsWhatCanBePosted_data()
    {
        QTest::addColumn<QStringList>("typed"); // the text of each key, one after another;
                                                // "<Left>": the caret one to the left
        QTest::addColumn<QString>("pasted");    // then pasted at the caret
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("beeps");
        // Eight code points, with ó and ć each written as a letter and a combining accent;
        // composed they are the six of Zażółć.
        const QString nfd = QString::fromUtf8("Za\u017co\u0301\u0142c\u0301"); // Zażółć, decomposed
        // The first fifteen letters are taken; the sixteenth, p, is refused with the one beep.
        QTest::newRow("sixteen keys") << QString("abcdefghijklmnop").split("", Qt::SkipEmptyParts)
                                      << QString() << QString("abcdefghijklmno") << 1;
        // Two beeps, one for each key refused: neither 日 nor ñ has a place in Windows-1250.
        QTest::newRow("keys beyond Windows-1250")
            << QString::fromUtf8("Żółw日ñ").split("", Qt::SkipEmptyParts) << QString()
            << QString::fromUtf8("Żółw") << 2;
        // The accent arrives as a key of its own, after the e is already in the box, so composing
        // has to look at the whole text and not just at the new key.
        QTest::newRow("an accent key after its letter")
            << QStringList{"e", QString(QChar(0x0301))} << QString() << QString::fromUtf8("é") << 0;
        QTest::newRow("paste with line breaks and a tab")
            << QStringList() << QString("Bob\r\nthe\tgreat\n") << QString("Bobthegreat") << 0;
        // The literal is cut in pieces because a hex escape takes in every hex digit that follows:
        // \x1b directly before c would be read as \x1bc. The length passed below is sizeof less
        // one, which keeps the NUL inside the text and drops only the one at its end.
        const char controls[] = "a\0b\x1b"
                                "c\x7f"
                                "d\u0085e";
        QTest::newRow("paste with NUL, ESC, DEL and C1")
            << QStringList{"x"} << QString::fromUtf8(controls, sizeof controls - 1)
            << QString("xabcde") << 0;
        // The soft hyphen is dropped although Windows-1250 has a byte for it, AD; being
        // representable is not enough to be kept. Dropping characters like these makes no beep.
        QTest::newRow("paste with a soft hyphen and a zero-width space")
            << QStringList() << QString::fromUtf8("no\u00adbody\u200b") << QString("nobody") << 0;
        QTest::newRow("decomposed paste")
            << QStringList() << nfd << QString::fromUtf8("Zażółć") << 0;
        // One beep for the whole paste, not one for each of its two characters, and what was typed
        // before stays as it was.
        QTest::newRow("paste beyond Windows-1250")
            << QStringList{"a", "b"} << QString::fromUtf8("日本") << QString("ab") << 1;
        // A paste that is too long is cut, not refused: beside the a there is room for 14 of the
        // 15 letters, and the cut gives one beep.
        QTest::newRow("paste past fifteen")
            << QStringList{"a"} << QString(15, 'b') << QString("a") + QString(14, 'b') << 1;
        // What is already in the box is not pushed out at the end: a and z take two of the fifteen
        // places, so 13 letters go in between them.
        QTest::newRow("paste past fifteen, in the middle")
            << QStringList{"a", "z", "<Left>"} << QString(15, 'b')
            << QString("a") + QString(13, 'b') + "z" << 1;
        // The length is counted after the control characters are gone: 18 characters are pasted,
        // but only Bob is left to add to x, which makes four and no beep.
        QTest::newRow("paste of fifteen controls and a word")
            << QStringList{"x"} << QString(15, '\t') + "Bob" << QString("xBob") << 0;
    }
    void theNickBoxKeepsWhatCanBePosted()
    {
        QFETCH(QStringList, typed);
        QFETCH(QString, pasted);
        QFETCH(QString, shown);
        QFETCH(int, beeps);
        dialog->show();
        nick()->clear();
        // The characters are sent as the text of an unknown key, since letters such as 日 have no
        // key code to press; only the caret move is a real key.
        for (const QString& key : typed) {
            if (key == "<Left>")
                QTest::keyClick(nick(), Qt::Key_Left);
            else
                QTest::sendKeyEvent(QTest::Click, nick(), Qt::Key_unknown, key, {});
        }
        // A null string means that the row pastes nothing, and the clipboard is then left alone.
        if (!pasted.isNull()) {
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keySequence(nick(), QKeySequence::Paste);
        }
        QCOMPARE(nick()->text(), shown);
        QCOMPARE(fake.beeps, beeps);
        // And that is what goes out.
        nick()->setFocus();
        submit()->click();
        QCOMPARE(bodies.size(), std::size_t(1));
        // The rows leave no blanks at either end, so trimming changes nothing and the posted nick
        // has to equal the shown text byte for byte.
        const auto bytes = Win1250FromUtf8(shown.toStdString());
        QVERIFY(bytes);
        QCOMPARE(Fields(bodies.front())["nick"], QByteArray::fromStdString(*bytes));
    }

    void aCloseDuringThePostTakesEffectAfterIt()
    {
        bool stillOpen = false;
        // close() is called in the middle of the post. That the dialog is still visible right
        // afterwards shows that the close is held back, not carried out at once.
        duringPost = [&] {
            dialog->close();
            stillOpen = dialog->isVisible();
        };
        // The post is started from a timer because AskForSubmit blocks until the dialog closes.
        // Here nothing else closes it: if the held-back close were lost, the call would not
        // return.
        QTimer::singleShot(0, dialog.get(), [&] {
            nick()->setText("Bob");
            submit()->click();
        });
        AskForSubmit(200); // returns once the dialog has closed
        QVERIFY(stillOpen);
        QCOMPARE(bodies.size(), std::size_t(1));
        QVERIFY(!dialog->isVisible());
        // The state can still be read from a closed dialog, because stateOf asks isHidden for the
        // parts that should be off.
        QCOMPARE(state(), QString("done"));
    }

    void aCloseDuringAFailedPostLeavesTheDialogOpen()
    {
        // The error is returned by the post function, not thrown, and that is the way by which the
        // dialog comes to show a failure line.
        postFailure = std::make_exception_ptr(THttpPostError(TPostFailure::Status, "failed", 500));
        duringPost = [&] { dialog->close(); };
        bool openAfterThePost = false;
        QTimer::singleShot(0, dialog.get(), [&] {
            // A failed QCOMPARE returns from this lambda early. The guard closes the dialog on
            // every way out, or AskForSubmit would wait for ever.
            const auto closeAtLast = qScopeGuard([&] { dialog->close(); });
            nick()->setText("Bob");
            submit()->click();
            openAfterThePost = dialog->isVisible();
            QCOMPARE(state(), QString("failed"));
            QCOMPARE(failureLine()->text(), QString("Not sent: server error."));
            // The close was for that post only: the next one succeeds and stays.
            postFailure = nullptr;
            // With the hook gone the second post asks for no close. The dialog staying open
            // afterwards in the done state shows that the earlier request was dropped with the
            // failed post.
            duringPost = nullptr;
            submit()->click();
            QCOMPARE(state(), QString("done"));
        });
        AskForSubmit(200);
        QVERIFY(openAfterThePost);
        QCOMPARE(bodies.size(), std::size_t(2));
    }

    // Here the post function throws instead of returning an error. The exception comes out through
    // click(), yet the spinner has to stop and the buttons have to be set back; as no failure was
    // reported, the state is done and not failed.
    void aFailingPostStillEndsTheBusyState()
    {
        duringPost = [] { throw std::runtime_error("cannot start a thread"); };
        dialog->show();
        nick()->setText("Bob");
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, submit()->click());
        QCOMPARE(state(), QString("done"));
        QVERIFY(dialog->isVisible());
    }

    // Each kind of failure gets its line, Submit back for another try, and
    // the line fits beside Cancel.
    void aFailedPostSaysSo_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");
        const auto row = [](const char* name, TPostFailure kind, unsigned status,
                            const char* line) {
            // The kind travels through the table as an int and is cast back to TPostFailure where
            // the test builds its error.
            QTest::newRow(name) << int(kind) << int(status) << QString(line);
        };
        row("address", TPostFailure::Address, 0, "Not sent: bad address.");
        row("connection", TPostFailure::Connection, 0, "Not sent: unreachable.");
        row("no answer", TPostFailure::NoAnswer, 0, "Not sent: no answer.");
        row("bad answer", TPostFailure::BadAnswer, 0, "Not sent: bad answer.");
        // 429 has a line of its own, apart from the other 4xx rows, which say that the score was
        // refused.
        row("status 429", TPostFailure::Status, 429, "Not sent: wait a minute.");
        row("status 301", TPostFailure::Status, 301, "Not sent: server moved.");
        row("status 302", TPostFailure::Status, 302, "Not sent: server moved.");
        row("status 308", TPostFailure::Status, 308, "Not sent: server moved.");
        // A success status with the Location kind still reads as a moved server: the kind decides
        // here, not the number.
        row("location", TPostFailure::Location, 201, "Not sent: server moved.");
        row("status 400", TPostFailure::Status, 400, "Not sent: score refused.");
        row("status 403", TPostFailure::Status, 403, "Not sent: score refused.");
        row("status 500", TPostFailure::Status, 500, "Not sent: server error.");
        row("status 503", TPostFailure::Status, 503, "Not sent: server error.");
        // 304 is in the 3xx range but sends the client nowhere else, so it is told as a bad
        // answer, like 101, and not as a moved server.
        row("status 304", TPostFailure::Status, 304, "Not sent: bad answer.");
        row("status 101", TPostFailure::Status, 101, "Not sent: bad answer.");
    }
    void aFailedPostSaysSo()
    {
        QFETCH(int, kind);
        QFETCH(int, status);
        QFETCH(QString, line);
        postFailure = std::make_exception_ptr(
            THttpPostError(TPostFailure(kind), "failed", static_cast<unsigned>(status)));
        dialog->show();
        nick()->setText("Bob");
        QTest::keyClick(nick(), Qt::Key_Return);
        QCOMPARE(bodies.size(), std::size_t(1));
        QCOMPARE(state(), QString("failed"));
        QCOMPARE(failureLine()->text(), line);
        // Wide enough for its own text, and below ending left of Cancel; a longer message has to
        // meet both.
        QVERIFY(failureLine()->width() >= failureLine()->sizeHint().width());
        QVERIFY2(failureLine()->geometry().right() < cancel()->geometry().left(),
                 qPrintable(QString::number(failureLine()->geometry().right())));
        // An exception other than THttpPostError has no kind to choose a line by and gets the
        // general one. This does not depend on the row.
        QCOMPARE(QString::fromStdString(
                     NotSentLine(std::make_exception_ptr(std::runtime_error("no thread")))),
                 QString("Not sent: failed."));
    }

    // The real post against a real server on loopback: how the dialog ends.
    void answersOfTheServer_data()
    {
        QTest::addColumn<QByteArray>("answer"); // empty: the server never answers
        QTest::addColumn<bool>("listening");
        QTest::addColumn<QString>("line"); // empty: stored, Done
        QTest::newRow("200") << QByteArray("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok") << true
                             << QString();
        QTest::newRow("500") << QByteArray("HTTP/1.0 500 Oops\r\nContent-Length: 0\r\n\r\n") << true
                             << QString("Not sent: server error.");
        QTest::newRow("302") << QByteArray("HTTP/1.0 302 Found\r\nLocation: /x\r\n\r\n") << true
                             << QString("Not sent: server moved.");
        QTest::newRow("refused") << QByteArray() << false << QString("Not sent: unreachable.");
        QTest::newRow("never answers") << QByteArray() << true << QString("Not sent: no answer.");
    }
    void answersOfTheServer()
    {
        QFETCH(QByteArray, answer);
        QFETCH(bool, listening);
        QFETCH(QString, line);
        TAnswerScript script;
        script.answer = answer.toStdString();
        // A server that listens but has no answer to give stays silent, so that row ends on the
        // 800 ms deadline set in realDialog.
        script.answers = !answer.isEmpty();
        script.end = TAnswerScript::TEnd::Close;
        std::optional<TLoopbackServer> server;
        if (listening)
            server.emplace(script);
        // Without a server the dialog is pointed at a port on which nothing listens, so the
        // connection itself is refused.
        const std::uint16_t port = server ? server->port() : UnusedPort();
        TfrmSubmit& real = realDialog(port);
        real.show();
        real.findChild<QLineEdit*>("edtNick")->setText("Bob");
        QTest::keyClick(real.findChild<QLineEdit*>("edtNick"), Qt::Key_Return);
        if (server) {
            QVERIFY(server->finish());
            // A find result of 0 means that the request starts with this method and path.
            QVERIFY(server->request().find("POST /morvik/highscores.pl") == 0);
        }
        QCOMPARE(stateOf(real), line.isEmpty() ? QString("done") : QString("failed"));
        if (!line.isEmpty())
            QCOMPARE(real.findChild<QLabel*>("lblFailure")->text(), line);
    }

    // A server that never ends its answer: the dialog's post ends on the cap
    // of what an answer may hold, long before its deadline, and says so.
    void aHostileServerEndsThePost_data()
    {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QByteArray>("repeat");
        // Each 100 is an interim answer that promises a final one, which never comes.
        QTest::newRow("100 Continue flood")
            << QByteArray() << QByteArray("HTTP/1.1 100 Continue\r\n\r\n");
        // The bytes repeated all belong to the size line of the first chunk, after 1;a=, so that
        // line never ends and no chunk data is reached.
        QTest::newRow("endless chunk extension")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1;a=")
            << QByteArray(4096, 'b');
        // The chunk of size 0 ends the body, but trailer fields follow without end and the blank
        // line that would close the answer never comes.
        QTest::newRow("endless trailer")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n")
            << QByteArray("T: 1\r\n");
    }
    void aHostileServerEndsThePost()
    {
        QFETCH(QByteArray, answer);
        QFETCH(QByteArray, repeat);
        TAnswerScript script;
        script.answer = answer.toStdString();
        script.repeat = repeat.toStdString();
        TLoopbackServer server(script);
        TfrmSubmit& real = realDialog(server.port());
        real.show();
        real.findChild<QLineEdit*>("edtNick")->setText("Bob");
        QElapsedTimer took;
        took.start();
        QTest::keyClick(real.findChild<QLineEdit*>("edtNick"), Qt::Key_Return);
        // The limit lies below the 800 ms deadline of realDialog, so a post that was ended only by
        // its deadline fails here. The line checked below tells the two apart as well: a deadline
        // would read "no answer".
        QVERIFY2(took.elapsed() < 700, qPrintable(QString::number(took.elapsed()) + " ms"));
        QCOMPARE(stateOf(real), QString("failed"));
        QCOMPARE(real.findChild<QLabel*>("lblFailure")->text(), QString("Not sent: bad answer."));
        QVERIFY(server.finish());
    }

    // After a failure, Enter posts again; the next showing starts clean.
    void aFailedPostIsSentAgain()
    {
        const auto answer = [](const char* status) {
            TAnswerScript script;
            script.answer = std::string("HTTP/1.0 ") + status + "\r\nContent-Length: 0\r\n\r\n";
            script.end = TAnswerScript::TEnd::Close;
            return script;
        };
        // Optional, so that one server can be taken down and the next put up on the same port.
        std::optional<TLoopbackServer> server;
        server.emplace(answer("500 Oops"));
        // Kept for the later servers: the dialog's address is fixed when it is built, so they all
        // have to listen where the first one did.
        const std::uint16_t port = server->port();
        TfrmSubmit& real = realDialog(port);
        auto* nickBox = real.findChild<QLineEdit*>("edtNick");
        auto* line = real.findChild<QLabel*>("lblFailure");
        real.show();
        nickBox->setText("Bob");
        QTest::keyClick(nickBox, Qt::Key_Return);
        // connected() shows that a request really went out; without it a failure line left from
        // before could pass for a new one.
        QVERIFY(server->finish() && server->connected());
        QCOMPARE(stateOf(real), QString("failed"));
        QCOMPARE(line->text(), QString("Not sent: server error."));

        // The old server has to let go of the port before the next one can listen on it.
        server.reset();
        server.emplace(answer("429 Too Many Requests"), port);
        QTest::keyClick(nickBox, Qt::Key_Return); // a second request
        QVERIFY(server->finish() && server->connected());
        QCOMPARE(stateOf(real), QString("failed"));
        QCOMPARE(line->text(), QString("Not sent: wait a minute."));

        QTest::keyClick(&real, Qt::Key_Escape);
        QVERIFY(!real.isVisible());
        // Showing the dialog again is what clears the failure line: it was still up when Escape
        // closed the dialog.
        real.show();
        QCOMPARE(stateOf(real), QString("ready"));

        server.reset();
        server.emplace(answer("200 OK"), port);
        QTest::keyClick(nickBox, Qt::Key_Return);
        QVERIFY(server->finish() && server->connected());
        QCOMPARE(stateOf(real), QString("done"));
        QTest::keyClick(nickBox, Qt::Key_Return); // Done: nothing more goes out
        QCOMPARE(stateOf(real), QString("done"));
    }

    void firstShowingIsCentredOverTheMainWindow()
    {
        dialog->FSpeed = 1;
        QPoint first, second;
        // The position is read while the dialog is open, and the move comes before the close, so
        // that the second showing has a place to remember.
        QTimer::singleShot(0, dialog.get(), [&] {
            first = dialog->pos();
            dialog->move(10, 20);
            dialog->reject();
        });
        AskForSubmit(1);
        // Half the difference of the outer sizes from the main window's outer corner.
        const QRect outer = main->frameGeometry();
        const QSize frame = dialog->frameGeometry().size() - dialog->size();
        // pos() is the outer corner, so the dialog's frame is added to its 225 by 69. With no
        // frames at all, the main window at 300, 200 and 327 by 343 gives 300 + 102 / 2 = 351 and
        // 200 + 274 / 2 = 337.
        QCOMPARE(first, QPoint(outer.left() + (outer.width() - 225 - frame.width()) / 2,
                               outer.top() + (outer.height() - 69 - frame.height()) / 2));
        QTimer::singleShot(0, dialog.get(), [&] {
            second = dialog->pos();
            dialog->reject();
        });
        AskForSubmit(1);
        // Centring is for the first showing only; after that the dialog comes back where the user
        // left it.
        QCOMPARE(second, QPoint(10, 20));
    }

    // From the last digit typed to the bytes at a loopback server.
    void endToEnd()
    {
        QTcpServer server;
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QByteArray request;
        int connections = 0;
        // This server lives on the test's own thread, so these handlers can run only because the
        // dialog goes on processing events while it waits for its post.
        connect(&server, &QTcpServer::newConnection, [&] {
            ++connections;
            QTcpSocket* socket = server.nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, [&, socket] {
                // The request may come in several pieces, so they are gathered and the whole is
                // looked at again each time.
                request += socket->readAll();
                const qsizetype head = request.indexOf("\r\n\r\n");
                const QByteArray lengthLine = "Content-Length: ";
                const qsizetype at = request.indexOf(lengthLine);
                if (head < 0 || at < 0)
                    return;
                const int length = request.mid(at + lengthLine.size()).split('\r').front().toInt();
                // The request is complete when the head, its four closing bytes and the announced
                // body are there: with the head ending at 150 and a length of 60, at 214 bytes.
                // Answering sooner could cut off the rest of the body.
                if (request.size() >= head + 4 + length) {
                    socket->write("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nok\n");
                    socket->disconnectFromHost();
                }
            });
        });

        fake.defaultAnswer = TAnswer::Yes;
        TfrmMain form(fake.platform());
        // No post function is passed, and the dialog then posts by itself, as the request at the
        // server shows. It is declared after form, its parent, and so destroyed before it;
        // otherwise form would try to delete an object on the stack.
        TfrmSubmit realDialog(TSubmitServices{fake.platform(),
                                              QString("http://127.0.0.1:%1/morvik/highscores.pl")
                                                  .arg(server.serverPort())
                                                  .toStdString(),
                                              nullptr},
                              &form);
        // The main form reaches the dialog through this global, so it has to be swapped before the
        // typing ends.
        frmSubmit = &realDialog;
        form.findChild<QCheckBox*>("cbCount")->setChecked(false);
        form.show();

        // Queued before the typing, because the last digit opens the dialog and keyClicks does not
        // return until it is closed again.
        QTimer::singleShot(0, &realDialog, [&] {
            realDialog.findChild<QLineEdit*>("edtNick")->setText(QString::fromUtf8("Żółw 7"));
            realDialog.findChild<QPushButton*>("btnSubmit")->click(); // returns after the post
            realDialog.reject();
        });
        form.findChild<QPushButton*>("btnStart")->click();
        auto* typed = form.findChild<QLineEdit*>("edtTyped");
        // The fake clock moves 17 seconds between the start and the typing, so the speed does not
        // depend on how fast the test runs: 50 * 60 / 17 = 176.47, shown as 176.
        fake.tick += 17000;
        QTest::keyClicks(typed, form.findChild<QLineEdit*>("edtDigits")->text());
        // Set back before the checks, since a failed check returns at once and the global would
        // then point at a local that is gone.
        frmSubmit = dialog.get();

        QCOMPARE(connections, 1);
        const QString highest = form.findChild<QLineEdit*>("edtHighest")->text();
        QCOMPARE(highest, QString("176 dpm")); // 50 digits in 17 s
        QVERIFY2(request.startsWith("POST /morvik/highscores.pl HTTP/1.0\r\n"),
                 request.constData());
        const std::string body = request.mid(request.indexOf("\r\n\r\n") + 4).toStdString();
        const auto fields = Fields(body);
        // QMap gives the keys sorted. This checks that there are these four fields and no others,
        // not their order on the wire.
        QCOMPARE(fields.keys(), QStringList({"nick", "op", "speed", "time"}));
        QCOMPARE(fields["speed"], highest.section(' ', 0, 0).toLatin1());
        QCOMPARE(fields["nick"], QByteArray::fromStdString(*Win1250FromUtf8("Żółw 7")));
        // The code has to match the speed that the main window showed and the nick's raw bytes,
        // which ties both ends of the road together.
        QVERIFY(CheckCodeMatches(fields["nick"].toStdString(), 176, fields["time"].toStdString()));
    }

private:
    // A dialog that posts for real to 127.0.0.1:`port`, with a short deadline.
    TfrmSubmit& realDialog(std::uint16_t port)
    {
        THttpPostOptions options;
        // Short enough that the silent server costs little time, yet above the 700 ms that the
        // endless answers are measured against.
        options.total = std::chrono::milliseconds(800);
        // Each call replaces the dialog before it, so a reference from an earlier call must not be
        // used again. The options are captured by value because the post function outlives this
        // call.
        real = std::make_unique<TfrmSubmit>(
            TSubmitServices{fake.platform(),
                            "http://127.0.0.1:" + std::to_string(port) + "/morvik/highscores.pl",
                            [options](const std::string& url, const std::string& body, int sleepMs,
                                      const TSynchWait& wait) {
                                return PostSynch(url, body, sleepMs, options, wait);
                            }},
            main.get());
        return *real;
    }

    // These helpers look in dialog only; a test that works on one from realDialog has to find the
    // controls itself.
    QLineEdit* nick() { return dialog->findChild<QLineEdit*>("edtNick"); }
    QPushButton* submit() { return dialog->findChild<QPushButton*>("btnSubmit"); }
    QPushButton* cancel() { return dialog->findChild<QPushButton*>("btnCancel"); }
    QLabel* loading() { return dialog->findChild<QLabel*>("lblLoading"); }
    QLabel* failureLine() { return dialog->findChild<QLabel*>("lblFailure"); }

    QString state() { return stateOf(*dialog); }

    // Ready, Busy, Done or Failed (Done after a failed post: the line and
    // Submit enabled), read off the controls; "?" for anything else.
    static QString stateOf(TfrmSubmit& d)
    {
        auto* spinner = d.findChild<QLabel*>("gifLoading");
        auto* loading = d.findChild<QLabel*>("lblLoading");
        auto* line = d.findChild<QLabel*>("lblFailure");
        const bool submit = d.findChild<QPushButton*>("btnSubmit")->isEnabled();
        const bool cancel = d.findChild<QPushButton*>("btnCancel")->isEnabled();
        // isVisible also depends on the parents, so a dialog that is closed never reads as busy.
        const bool spinning = spinner->isVisible() && loading->isVisible() &&
                              spinner->movie()->state() == QMovie::Running;
        // isHidden is about the widget itself and not its parents, which lets the idle states be
        // read after the dialog has closed.
        const bool still = spinner->isHidden() && loading->isHidden() &&
                           spinner->movie()->state() != QMovie::Running;
        // The nick box stays enabled in all four states, so a disabled one matches none of them.
        if (!d.findChild<QLineEdit*>("edtNick")->isEnabled())
            return "?";
        if (spinning && line->isHidden() && !submit && !cancel)
            return "busy";
        // Neither fully busy nor fully at rest, for example a spinner still turning with Cancel
        // enabled: a mixture that no test accepts.
        if (!still || !cancel)
            return "?";
        if (submit)
            return line->isHidden() ? "ready" : "failed";
        // With Submit off, a visible failure line would leave the user no way to try again, so
        // that is not a state of its own.
        return line->isHidden() ? "done" : "?";
    }

    // Declared before the dialogs that are built on its platform, and so destroyed after them.
    TFakePlatform fake;
    std::vector<std::string> bodies;
    // Hooks capture the locals of their test by reference, so init empties this before the next
    // test can post.
    std::function<void()> duringPost;
    std::exception_ptr postFailure; // what the fake post reports
    std::unique_ptr<QWidget> main;
    std::unique_ptr<TfrmSubmit> dialog;
    std::unique_ptr<TfrmSubmit> real; // one that posts for real
};

// Widgets need a QApplication, which this macro creates when the widgets module is part of the
// build.
QTEST_MAIN(TestSubmitDialog)
#include "tst_SubmitDialog.moc"
