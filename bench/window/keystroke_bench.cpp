// keystroke_bench app|floor [live|burst]: 200 random digits typed through the
// X server with `xdotool type --delay 0`, timed in the process from the first
// key press it receives to the end: for "app" the final figures of a test in
// the main window, for "floor" the 200th character in a bare line edit, each
// taken once the key press that brought it has been handled. Prints the
// milliseconds; fails when a key is lost or judged wrong.
#include "highscores/SubmitFrm.h"
#include "typing/MainFrm.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

namespace
{

constexpr int Digits = 200;

// Notes the moment the first key press reaches the application.
class TFirstKey : public QObject
{
public:
    std::optional<qint64> at;
    const QElapsedTimer* clock = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!at && event->type() == QEvent::KeyPress)
            at = clock->nsecsElapsed();
        return QObject::eventFilter(watched, event);
    }
};

QString RandomDigits()
{
    QString digits;
    for (int i = 0; i < Digits; ++i)
        digits += QChar(u'0' + QRandomGenerator::global()->bounded(10));
    return digits;
}

int Fail(const char* why)
{
    std::fprintf(stderr, "keystroke_bench: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    const QString mode = argc >= 2 ? QString::fromLocal8Bit(argv[1]) : QString();
    const QString pace = argc == 3 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("live");
    if ((mode != "app" && mode != "floor") || (pace != "live" && pace != "burst") || argc > 3)
        return Fail("usage: keystroke_bench app|floor [live|burst]");

    QElapsedTimer clock;
    clock.start();
    TFirstKey firstKey;
    firstKey.clock = &clock;
    application.installEventFilter(&firstKey);
    std::optional<qint64> finished;

    std::unique_ptr<QWidget> window;
    std::unique_ptr<TfrmSubmit> submit;
    QLineEdit* typed = nullptr;
    QLineEdit* mistakes = nullptr;
    int beeps = 0;
    QString target;
    if (mode == "app") {
        TPlatform platform = SystemPlatform();
        platform.beep = [&beeps] { ++beeps; };
        // A best typed in under a second is 0 dpm and offers nothing; were
        // it offered, it is declined.
        platform.askYesNo = [](QWidget*, const QString&, const QString&, bool) {
            return TAnswer::No;
        };
        auto form = std::make_unique<TfrmMain>(platform);
        submit = std::make_unique<TfrmSubmit>(
            TSubmitServices{platform, "http://127.0.0.1:9/morvik/highscores.pl", nullptr},
            form.get());
        frmSubmit = submit.get();
        form->findChild<QCheckBox*>("cbCount")->setChecked(false);
        form->findChild<QCheckBox*>("cbWarnNumLock")->setChecked(false);
        form->findChild<QComboBox*>("cbDigits")->setCurrentText(QString::number(Digits));
        typed = form->findChild<QLineEdit*>("edtTyped");
        // The last digit empties the digits box; the final figures follow in
        // the same key press, so the end is taken once that has been handled.
        QObject::connect(form->findChild<QLineEdit*>("edtDigits"), &QLineEdit::textChanged,
                         [&](const QString& text) {
                             if (text.isEmpty() && !target.isEmpty())
                                 QMetaObject::invokeMethod(
                                     &application, [&] { finished = clock.nsecsElapsed(); },
                                     Qt::QueuedConnection);
                         });
        mistakes = form->findChild<QLineEdit*>("edtMistakes");
        window = std::move(form);
    } else {
        window = std::make_unique<QWidget>();
        window->setFixedSize(327, 343);
        typed = new QLineEdit(window.get());
        typed->setGeometry(8, 8, 311, 34);
        QObject::connect(typed, &QLineEdit::textChanged, [&](const QString& text) {
            if (text.size() == Digits)
                QMetaObject::invokeMethod(
                    &application, [&] { finished = clock.nsecsElapsed(); }, Qt::QueuedConnection);
        });
        target = RandomDigits();
    }
    window->show();

    QProcess xdotool;
    QTimer::singleShot(0, [&] {
        window->activateWindow();
        if (mode == "app") {
            window->findChild<QPushButton*>("btnStart")->click();
            target = window->findChild<QLineEdit*>("edtDigits")->text();
        }
        typed->setFocus();
        xdotool.start("xdotool", {"windowfocus", "--sync", QString::number(window->winId()), "type",
                                  "--delay", "0", target});
        // A burst: the window is busy while the keys are sent, so they queue
        // up and the time is the window's own handling of 200 keys.
        if (pace == "burst")
            xdotool.waitForFinished(30000);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (finished && xdotool.state() == QProcess::NotRunning)
            application.quit();
    });
    poll.start(10);
    QTimer::singleShot(30000, &application, &QApplication::quit);
    application.exec();

    if (!finished || !firstKey.at)
        return Fail("the digits did not all arrive within 30 s");
    if (typed->text() != target)
        return Fail("the typed text differs from the digits sent");
    if (mode == "app" && (beeps != 0 || mistakes->text() != "0"))
        return Fail("a digit was judged a mistake");
    std::printf("%.2f\n", double(*finished - *firstKey.at) / 1e6);
    frmSubmit = nullptr;
    return 0;
}
