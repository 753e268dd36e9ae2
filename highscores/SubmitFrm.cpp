#include "highscores/SubmitFrm.h"

#include "BuildConfig.h"
#include "highscores/NickText.h"
#include "highscores/PostFailure.h"
#include "highscores/SynchHttp.h"
#include "platform/ProgramEnd.h"
#include "protocol/ScrambleNick.h"
#include "protocol/SubmissionBody.h"
#include "protocol/Win1250.h"
#include "ui_SubmitFrm.h"
#include "widgets/ClassicStyle.h"
#include "widgets/WindowFont.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMovie>
#include <QScopeGuard>

#include <algorithm>
#include <stdexcept>

TfrmSubmit* frmSubmit = nullptr;

namespace
{

std::function<void()>& SubmitDialogMaker()
{
    static std::function<void()> make;
    return make;
}

} // namespace

void SetSubmitDialogMaker(std::function<void()> make)
{
    SubmitDialogMaker() = std::move(make);
}

namespace
{

constexpr int ClientWidth = 225;
constexpr int ClientHeight = 69;
constexpr int PostSleepMs = 100;
// The spinner's frames and how long each shows; its GIF says the same.
constexpr int SpinnerFrames = 12;
constexpr std::chrono::milliseconds SpinnerFrame{100};

} // namespace

TfrmSubmit::TfrmSubmit(TSubmitServices services, QWidget* mainWindow)
    : QDialog(mainWindow), FStyle(std::make_unique<TClassicStyle>()),
      ui(std::make_unique<Ui::frmSubmit>()), FServices(std::move(services)),
      FMainWindow(mainWindow), FSpinner(std::make_unique<QMovie>()),
      FSpinnerPace(SpinnerFrames, SpinnerFrame)
{
    if (!FServices.post)
        FServices.post = [](const std::string& url, const std::string& body, int sleepMs,
                            const TSynchWait& wait) {
            return PostSynch(url, body, sleepMs, THttpPostOptions{}, wait);
        };
    ui->setupUi(this);
    FStyle->applyTo(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFixedSize(ClientWidth, ClientHeight);
    setAttribute(Qt::WA_QuitOnClose, false);
    setFont(PixelFont(11));

    // A character that cannot be posted, or one past the fifteenth, is
    // answered like a wrong key in the main window.
    ui->edtNick->setValidator(
        new TNickValidator([this] { FServices.platform.beep(); }, ui->edtNick));
    connect(ui->edtNick, &QLineEdit::inputRejected, this, [this] { FServices.platform.beep(); });
    ui->lblNick->adjustSize();
    ui->lblLoading->adjustSize();
    // The movie's own timer is coarse and gets its turn only between the
    // sleeps of the post's wait, which would stretch frames to 200 ms. So the
    // movie stands still (speed 0) and is moved to the frame the clock says
    // is due, by a timer of ours and by the wait itself, which wakes for it.
    FSpinner->setCacheMode(QMovie::CacheAll);
    FSpinner->setSpeed(0);
    FFrameTimer.setSingleShot(true);
    FFrameTimer.setTimerType(Qt::PreciseTimer);
    connect(&FFrameTimer, &QTimer::timeout, this, &TfrmSubmit::ShowDueFrame);
    ui->gifLoading->setMovie(FSpinner.get());
    ui->gifLoading->hide();
    ui->lblLoading->hide();
    ui->lblFailure->hide();

    connect(ui->btnSubmit, &QPushButton::clicked, this, &TfrmSubmit::btnSubmitClick);
    connect(ui->btnCancel, &QPushButton::clicked, this, &TfrmSubmit::btnCancelClick);
}

TfrmSubmit::~TfrmSubmit() = default;

bool TfrmSubmit::Busy() const
{
    return ui->lblLoading->isVisible();
}

int TfrmSubmit::exec()
{
    if (ProgramEnding()) {
        setResult(Rejected);
        return Rejected;
    }
    return QDialog::exec();
}

void TfrmSubmit::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TfrmSubmit::FormShow()
{
    ui->btnSubmit->setEnabled(true);
    ui->lblFailure->hide();
    FCloseRequested = false;
    if (!FShownBefore) {
        FShownBefore = true;
        PlaceOverMainWindow();
        ui->edtNick->setFocus();
    }
}

void TfrmSubmit::PlaceOverMainWindow()
{
    if (!FMainWindow)
        return;
    // Centred on the main window's outer frame; later showings keep the
    // place where the dialog was left.
    const QRect mainOuter = FMainWindow->frameGeometry();
    const QRect mainInner = FMainWindow->geometry();
    // The dialog's frame is taken to be as wide as the main window's.
    const QMargins frame(mainInner.left() - mainOuter.left(), mainInner.top() - mainOuter.top(),
                         mainOuter.right() - mainInner.right(),
                         mainOuter.bottom() - mainInner.bottom());
    const QSize outer = size().grownBy(frame);
    const int left = std::max(0, mainOuter.left() + (mainOuter.width() - outer.width()) / 2);
    const int top = std::max(0, mainOuter.top() + (mainOuter.height() - outer.height()) / 2);
    move(left, top);
}

void TfrmSubmit::closeEvent(QCloseEvent* event)
{
    // A close while the post runs takes effect once the post has ended.
    if (Busy()) {
        FCloseRequested = true;
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfrmSubmit::keyPressEvent(QKeyEvent* event)
{
    // Esc presses Cancel, and only while Cancel is enabled.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        if (ui->btnCancel->isEnabled())
            ui->btnCancel->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfrmSubmit::btnCancelClick()
{
    reject();
}

void TfrmSubmit::ShowLoading(bool value)
{
    ui->lblLoading->setVisible(value);
    ui->gifLoading->setVisible(value);
    if (value) {
        // The movie reads its GIF only now: to find out what it reads, it
        // loads every image plugin Qt has (the SVG module and libjpeg among
        // them), which start-up need not wait for.
        if (FSpinner->fileName().isEmpty())
            FSpinner->setFileName(QStringLiteral(":/quelvarin/spinner.gif"));
        FSpinnerPace.Start(TFramePace::Clock::now());
        FSpinner->start();
        ShowDueFrame();
    } else {
        FFrameTimer.stop();
        FSpinner->stop();
    }
    ui->btnSubmit->setEnabled(!value);
    ui->btnCancel->setEnabled(!value);
}

void TfrmSubmit::ShowDueFrame()
{
    if (FSpinner->state() != QMovie::Running)
        return;
    const auto now = TFramePace::Clock::now();
    FSpinner->jumpToFrame(FSpinnerPace.FrameAt(now));
    FFrameTimer.start(FSpinnerPace.MsToNextFrame(now));
}

void TfrmSubmit::ShowFailure(const std::exception_ptr& failure)
{
    // Where the busy text stood, with Submit enabled again for another try.
    ui->lblFailure->setText(QString::fromStdString(NotSentLine(failure)));
    ui->lblFailure->adjustSize();
    ui->lblFailure->show();
    ui->btnSubmit->setEnabled(true);
}

void TfrmSubmit::btnSubmitClick()
{
    const QString nick = TrimNick(ui->edtNick->text());
    if (nick.isEmpty()) {
        FServices.platform.warn(this, QStringLiteral("Warning"),
                                QStringLiteral("Please enter your nick."));
        return;
    }
    const std::optional<std::string> bytes = Win1250FromUtf8(nick.toStdString());
    if (!bytes) // the nick box refuses such characters as they are typed
        throw std::runtime_error("The nick holds a character that cannot be submitted");
    const std::string checkCode = ScrambleNick(*bytes, FSpeed);

    ui->lblFailure->hide();
    ShowLoading(true);
    std::exception_ptr failure;
    bool posted = false;
    const auto release = qScopeGuard([this, &failure, &posted] {
        ShowLoading(false);
        // Done; a failed post leaves the line that says so, and Submit for another try.
        ui->btnSubmit->setEnabled(false);
        if (failure)
            ShowFailure(failure);
        // A close asked for during the post is carried out once the score is
        // stored; after a failure the dialog stays, so the player sees the line
        // and can try again, unless the program is ending.
        const bool close = FCloseRequested && ((posted && !failure) || ProgramEnding());
        FCloseRequested = false;
        if (close)
            reject();
    });
    // The wait shows each frame of the spinner when it is due.
    const TSynchWait wait{[this] {
                              ShowDueFrame();
                              QCoreApplication::processEvents();
                          },
                          {},
                          [this] { return FSpinnerPace.MsToNextFrame(TFramePace::Clock::now()); }};
    failure = FServices.post(FServices.scriptUrl, ComposeSubmissionBody(*bytes, FSpeed, checkCode),
                             PostSleepMs, wait);
    posted = true;
}

void AskForSubmit(std::int32_t Speed)
{
    if (!frmSubmit && SubmitDialogMaker())
        SubmitDialogMaker()();
    const QString question =
        QStringLiteral("Do you want to submit your speed (%1 dpm) to online highscores ?")
            .arg(Speed);
    const TAnswer answer = frmSubmit->Platform().askYesNo(nullptr, QStringLiteral("Confirm"),
                                                          question, /*questionIcon=*/true);
    if (answer == TAnswer::No)
        return;
    frmSubmit->FSpeed = Speed;
    frmSubmit->exec();
}
