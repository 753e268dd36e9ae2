// The submission dialog on a real X server: its spinner turning at its own
// pace on the screen while the real post waits on a server that never
// answers; the failure line and another try by Enter; the question and the
// nick warning in the middle of the screen wherever the windows stand; and a
// nick pasted from another program through the X selections.
#include "../highscores/LoopbackServer.h"
#include "XScreen.h"
#include "highscores/SubmitFrm.h"
#include "highscores/SynchHttp.h"
#include "typing/MainFrm.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <optional>

using namespace std::chrono_literals;

namespace
{

bool Xdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    return xdotool.waitForFinished(30000) && xdotool.exitCode() == 0;
}

// Focuses the window through X and presses one key there.
bool PressIn(QWidget* window, const QString& key)
{
    const QString id = QString::number(window->winId());
    return Xdotool({"windowfocus", "--sync", id}) && Xdotool({"key", "--window", id, key});
}

// How far the centre of a window, as X shows it, is from the screen's centre.
QString OffCentre(QWidget* window)
{
    const auto rect = XWindowRect(window->winId());
    const auto screen = XScreenRect();
    if (!rect || !screen)
        return "no window";
    const int dx = (rect->x + rect->width / 2) - screen->width / 2;
    const int dy = (rect->y + rect->height / 2) - screen->height / 2;
    if (std::abs(dx) <= 1 && std::abs(dy) <= 1)
        return {};
    return QString("%1x%2 at %3,%4, off the centre by %5,%6")
        .arg(rect->width)
        .arg(rect->height)
        .arg(rect->x)
        .arg(rect->y)
        .arg(dx)
        .arg(dy);
}

// Another program (xclip) owns `selection` with `text` until it is killed.
class TSelectionOwner
{
public:
    TSelectionOwner(const QString& selection, const QByteArray& text)
    {
        FXclip.start("xclip", {"-selection", selection, "-in", "-quiet"});
        FXclip.waitForStarted(10000);
        FXclip.write(text);
        FXclip.waitForBytesWritten(5000); // written now, not when the event loop next runs
        FXclip.closeWriteChannel();
        // xclip takes the selection once it has read all of the text; a
        // paste asked before that would find the selection empty.
        QElapsedTimer waited;
        waited.start();
        while (!FOwns && waited.elapsed() < 10000) {
            QProcess reader;
            reader.start("xclip", {"-selection", selection, "-out"});
            FOwns = reader.waitForFinished(5000) && reader.readAllStandardOutput() == text;
        }
    }
    ~TSelectionOwner()
    {
        FXclip.kill();
        FXclip.waitForFinished(5000);
    }
    TSelectionOwner(const TSelectionOwner&) = delete;
    TSelectionOwner& operator=(const TSelectionOwner&) = delete;

    bool owns() const { return FOwns; }

private:
    QProcess FXclip;
    bool FOwns = false;
};

bool IsAt(QWidget* window, int x, int y)
{
    const auto rect = XWindowRect(window->winId());
    return rect && rect->x == x && rect->y == y;
}

using TPixels = std::vector<std::uint32_t>;

// The spinner's frames as its GIF holds them, as the sampler reads pixels.
std::vector<TPixels> SpinnerFrames()
{
    std::vector<TPixels> frames;
    QImageReader gif(QStringLiteral(":/quelvarin/spinner.gif"));
    QImage image;
    while (gif.read(&image)) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
        TPixels pixels;
        for (int y = 0; y < rgb.height(); ++y)
            for (int x = 0; x < rgb.width(); ++x)
                pixels.push_back(rgb.pixel(x, y) & 0xFFFFFF);
        frames.push_back(std::move(pixels));
    }
    return frames;
}

// How many frames the spinner moved on between the samples in [from, to),
// told by which frame each sample shows; so a late sample still counts the
// frames it did not see (as long as less than a whole turn passed unseen).
// `unknown` counts samples that show no frame of the spinner.
int FramesAdvanced(const std::vector<TScreenSampler::TSample>& samples,
                   TScreenSampler::Clock::time_point from, TScreenSampler::Clock::time_point to,
                   int& unknown)
{
    const std::vector<TPixels> frames = SpinnerFrames();
    const int count = int(frames.size());
    int advanced = 0;
    int last = -1;
    unknown = 0;
    for (const auto& sample : samples) {
        if (sample.at < from || sample.at >= to)
            continue;
        const auto found = std::find(frames.begin(), frames.end(), sample.pixels);
        if (found == frames.end()) {
            ++unknown;
            continue;
        }
        const int frame = int(found - frames.begin());
        if (last >= 0)
            advanced += (frame - last + count) % count;
        last = frame;
    }
    return advanced;
}

// The message box in front, once X shows it; else null.
QMessageBox* ShownBox()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && QTest::qWaitForWindowExposed(box) ? box : nullptr;
}

// Whether `dialog` is the modal window in front and X shows it.
bool IsShown(QDialog* dialog)
{
    return QApplication::activeModalWidget() == dialog && QTest::qWaitForWindowExposed(dialog);
}

TAnswerScript Answer(bool answers, const char* answer = "")
{
    TAnswerScript script;
    script.answers = answers;
    script.answer = answer;
    script.end = TAnswerScript::TEnd::Close;
    return script;
}

} // namespace

class TestXSubmit : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        platform = SystemPlatform();
        platform.beep = [] {};
        form = std::make_unique<TfrmMain>(platform);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        form->move(20, 30); // away from the middle of the screen
        QTRY_VERIFY(IsAt(form.get(), 20, 30));
    }
    void cleanup()
    {
        driver.stop();
        driver.disconnect();
        frmSubmit = nullptr;
        dialog.reset();
        form.reset();
    }

    void spinnerTurnsAtItsPaceAndAFailureIsSentAgain()
    {
        std::optional<TLoopbackServer> server;
        server.emplace(Answer(false)); // takes the request, never answers
        const std::uint16_t port = server->port();
        THttpPostOptions options;
        options.total = 4500ms; // the sampling is over by then
        makeDialog("http://127.0.0.1:" + std::to_string(port) + "/morvik/highscores.pl",
                   [options](const std::string& url, const std::string& body, int sleepMs,
                             const TSynchWait& wait) {
                       return PostSynch(url, body, sleepMs, options, wait);
                   });
        auto* spinner = dialog->findChild<QLabel*>("gifLoading");
        auto* busyLine = dialog->findChild<QLabel*>("lblLoading");
        auto* failureLine = dialog->findChild<QLabel*>("lblFailure");
        auto* submit = dialog->findChild<QPushButton*>("btnSubmit");

        enum class TStep { Question, Nick, Busy, Failed, Retried, Done };
        TStep step = TStep::Question;
        std::optional<TScreenSampler> sampler;
        TScreenSampler::Clock::time_point sampledFrom;
        QString failureText;
        bool submitBack = false;
        const QString problem = driveSubmission([&](QString& trouble) {
            switch (step) {
            case TStep::Question:
                if (auto* box = ShownBox()) {
                    if (!PressIn(box, "Return"))
                        trouble = "the question was not answered";
                    step = TStep::Nick;
                }
                break;
            case TStep::Nick:
                if (IsShown(dialog.get())) {
                    dialog->findChild<QLineEdit*>("edtNick")->setText("Spinner");
                    if (!PressIn(dialog.get(), "Return"))
                        trouble = "Enter did not reach the dialog";
                    step = TStep::Busy;
                }
                break;
            case TStep::Busy:
                if (busyLine->isVisible() && spinner->isVisible()) {
                    const QPoint at = spinner->mapToGlobal(QPoint(0, 0));
                    sampledFrom = TScreenSampler::Clock::now();
                    sampler.emplace(TXRect{at.x(), at.y(), spinner->width(), spinner->height()},
                                    10ms, 3400ms);
                    step = TStep::Failed;
                }
                break;
            case TStep::Failed:
                if (failureLine->isVisible()) {
                    failureText = failureLine->text();
                    submitBack = submit->isEnabled();
                    if (!server->finish(5s))
                        trouble = "the silent server did not see the client go";
                    server.reset();
                    server.emplace(Answer(true, "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"),
                                   port);
                    if (!PressIn(dialog.get(), "Return"))
                        trouble = "Enter did not reach the dialog again";
                    step = TStep::Retried;
                }
                break;
            case TStep::Retried:
                if (!busyLine->isVisible() && !failureLine->isVisible() && !submit->isEnabled()) {
                    dialog->reject();
                    step = TStep::Done;
                }
                break;
            case TStep::Done:
                break;
            }
            return step == TStep::Done;
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));

        // The spinner as the screen showed it, over 3 s of the wait.
        QVERIFY(sampler);
        const auto& samples = sampler->samples();
        const auto from = sampledFrom + 200ms;
        const auto to = from + 3000ms;
        int unknown = 0;
        const int advanced = FramesAdvanced(samples, from, to, unknown);
        const int changes = ChangesWithin(samples, from, to);
        const auto gap = LongestGapWithin(samples, from, to);
        qInfo("spinner: %d frames on in 3 s (%.1f a second), %d changes seen in %d samples, "
              "longest gap between samples %lld ms",
              advanced, advanced / 3.0, changes, int(samples.size()),
              static_cast<long long>(gap.count()));
        QCOMPARE(unknown, 0); // every sample shows a frame of the spinner
        QVERIFY2(gap < 1000ms, "the sampler was held up for most of a turn");
        // 10 frames a second, within 10 %.
        QVERIFY2(advanced >= 27 && advanced <= 33, qPrintable(QString::number(advanced)));

        // The post ended at its deadline and said so; Enter sent it again.
        QCOMPARE(failureText, QString("Not sent: no answer."));
        QVERIFY(submitBack);
        QVERIFY(server->finish(5s));
        QVERIFY(server->request().find("POST /morvik/highscores.pl HTTP/1.0\r\n") == 0);
    }

    void boxesSitInTheMiddleOfTheScreen()
    {
        makeDialog("http://127.0.0.1:9/morvik/highscores.pl", nullptr);
        enum class TStep { Question, Dialog, Moved, Warning, Closing, Done };
        TStep step = TStep::Question;
        QString questionOff = "not seen";
        QString warningOff = "not seen";
        const QString problem = driveSubmission([&](QString& trouble) {
            auto* box = ShownBox();
            switch (step) {
            case TStep::Question:
                if (box) {
                    questionOff = OffCentre(box);
                    if (!PressIn(box, "Return"))
                        trouble = "the question was not answered";
                    step = TStep::Dialog;
                }
                break;
            case TStep::Dialog:
                if (IsShown(dialog.get())) {
                    dialog->move(20, 30);
                    step = TStep::Moved;
                }
                break;
            case TStep::Moved:
                if (IsAt(dialog.get(), 20, 30)) {
                    dialog->findChild<QLineEdit*>("edtNick")->setText("   ");
                    if (!PressIn(dialog.get(), "Return"))
                        trouble = "Enter did not reach the dialog";
                    step = TStep::Warning;
                }
                break;
            case TStep::Warning:
                if (box) {
                    if (box->text() != "Please enter your nick.")
                        trouble = "another box: " + box->text();
                    warningOff = OffCentre(box);
                    if (!PressIn(box, "Return"))
                        trouble = "the warning was not closed";
                    step = TStep::Closing;
                }
                break;
            case TStep::Closing:
                if (QApplication::activeModalWidget() == dialog.get()) {
                    dialog->reject();
                    step = TStep::Done;
                }
                break;
            case TStep::Done:
                break;
            }
            return step == TStep::Done;
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY2(questionOff.isEmpty(), qPrintable("the question: " + questionOff));
        QVERIFY2(warningOff.isEmpty(), qPrintable("the warning: " + warningOff));
    }

    // Text another program holds, pasted by the keys and the middle click a
    // user takes: the box keeps what can be posted, controls left out and
    // the decomposed letters composed, and nothing beeps.
    void aNickPastedFromAnotherProgram_data()
    {
        QTest::addColumn<QString>("selection");
        QTest::addColumn<QString>("key"); // empty: a middle click in the box
        QTest::newRow("ctrl+v") << "clipboard"
                                << "ctrl+v";
        QTest::newRow("shift+insert") << "clipboard"
                                      << "shift+Insert";
        QTest::newRow("middle click") << "primary"
                                      << "";
    }
    void aNickPastedFromAnotherProgram()
    {
        QFETCH(QString, selection);
        QFETCH(QString, key);
        int beeps = 0;
        platform.beep = [&beeps] { ++beeps; };
        makeDialog("http://127.0.0.1:9/morvik/highscores.pl", nullptr);
        // Zażółć with its accents apart, between a tab, line breaks, ESC and DEL.
        const QByteArray pasted = "Bob\t\x1b"
                                  "Za\xc5\xbco\xcc\x81\xc5\x82"
                                  "c\xcc\x81\x7f\r\n";
        const QString kept = QString::fromUtf8("BobZa\u017c\u00f3\u0142\u0107");
        std::optional<TSelectionOwner> owner;
        enum class TStep { Question, Nick, Pasted, Done };
        TStep step = TStep::Question;
        QString shown;
        const QString problem = driveSubmission([&](QString& trouble) {
            auto* nickBox = dialog->findChild<QLineEdit*>("edtNick");
            switch (step) {
            case TStep::Question:
                if (auto* box = ShownBox()) {
                    if (!PressIn(box, "Return"))
                        trouble = "the question was not answered";
                    step = TStep::Nick;
                }
                break;
            case TStep::Nick:
                // Keys go where the focus is: not before the dialog has it
                // back from the question.
                if (IsShown(dialog.get()) && dialog->isActiveWindow() && nickBox->hasFocus()) {
                    nickBox->clear();
                    owner.emplace(selection, pasted);
                    if (!owner->owns())
                        trouble = "xclip did not take the selection";
                    const QPoint at = nickBox->mapToGlobal(nickBox->rect().center());
                    const bool sent = key.isEmpty()
                                          ? Xdotool({"mousemove", "--sync", QString::number(at.x()),
                                                     QString::number(at.y()), "click", "2"})
                                          : PressIn(dialog.get(), key);
                    if (!sent)
                        trouble = "the paste did not reach the dialog";
                    step = TStep::Pasted;
                }
                break;
            case TStep::Pasted:
                if (!nickBox->text().isEmpty()) {
                    shown = nickBox->text();
                    dialog->reject();
                    step = TStep::Done;
                }
                break;
            case TStep::Done:
                break;
            }
            return step == TStep::Done;
        });
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(shown, kept);
        QCOMPARE(beeps, 0);
    }

private:
    // After a minute without getting on, every modal loop is left, so that a
    // failure is reported instead of hanging.
    // Asks for a submission as the main window does, taking `step` every 20 ms
    // inside the modal loops that follow, until it says it is done. What went
    // wrong, if anything: what `step` said, or "stuck" after a minute without
    // getting there, when every modal loop is left so that the test ends.
    QString driveSubmission(const std::function<bool(QString& trouble)>& step)
    {
        QString trouble;
        bool done = false;
        connect(&driver, &QTimer::timeout, [&] {
            if (done)
                return;
            if (sinceStart.elapsed() >= 60000) {
                trouble = "stuck";
                if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    box->reject();
                dialog->reject();
                done = true;
                return;
            }
            done = step(trouble);
        });
        driver.start(20);
        AskForSubmit(150);
        driver.stop();
        driver.disconnect();
        if (trouble.isEmpty() && !done)
            trouble = "the submission ended before its steps";
        return trouble;
    }

    void makeDialog(const std::string& url, decltype(TSubmitServices::post) post)
    {
        dialog = std::make_unique<TfrmSubmit>(TSubmitServices{platform, url, std::move(post)},
                                              form.get());
        frmSubmit = dialog.get();
        sinceStart.start();
    }

    TPlatform platform;
    std::unique_ptr<TfrmMain> form;
    std::unique_ptr<TfrmSubmit> dialog;
    QTimer driver; // the steps inside the modal loops
    QElapsedTimer sinceStart;
};

QTEST_MAIN(TestXSubmit)
#include "tst_XSubmit.moc"
