#include "typing/MainFrm.h"

#include "BuildConfig.h"
#include "highscores/SubmitFrm.h"
#include "platform/BlockedClose.h"
#include "platform/KeyLevels.h"
#include "platform/ProgramEnd.h"
#include "platform/ScreenCentre.h"
#include "protocol/Random.h"
#include "protocol/Script.h"
#include "typing/Digits.h"
#include "typing/KeyJudging.h"
#include "ui_MainFrm.h"
#include "widgets/Announcer.h"
#include "widgets/ClassicStyle.h"
#include "widgets/WindowFont.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace
{

// The table page: the script's URL with the query that asks for the table.
QString TablePageUrl()
{
    return QString::fromUtf8(HighscoreScriptUrl) + QString::fromUtf8(TablePageQuery);
}

constexpr int ClientWidth = 327;
constexpr int ClientHeight = 343;

} // namespace

TfrmMain::TfrmMain(TPlatform platform, QWidget* parent)
    : QWidget(parent), FStyle(std::make_unique<TClassicStyle>()),
      ui(std::make_unique<Ui::frmMain>()), FPlatform(std::move(platform)),
      tmStats(new QTimer(this)), FNextDigitNote(new TAnnouncer(QStringLiteral("Next digit"), this))
{
    // Before the controls are made, which take it as they are made rather
    // than as a change: a drop-down list hearing of a change of font would
    // make its popup list at once.
    setFont(PixelFont(11));
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
#ifdef Q_OS_WIN
    // A thin dialog frame: Windows then offers no sizing border and no maximise.
    setWindowFlag(Qt::MSWindowsFixedSizeDialogHint);
#endif
    setFixedSize(ClientWidth, ClientHeight);
    ApplyLook();
    ui->pnCount->hide();

    ui->lbl1->setToolTip(QString::fromUtf8(AuthorHomeUrl));
    ui->lbl2->setToolTip(TablePageUrl());
    ui->edtTyped->installEventFilter(this);
    // Enter belongs to START wherever the focus is but on a push button. Some
    // platform themes (GTK's, GNOME's) let check boxes and the drop-down list
    // take Enter as they take Space, so it is caught before they see it.
    for (QWidget* control : findChildren<QWidget*>()) {
        if (control->focusPolicy() != Qt::NoFocus && !qobject_cast<QPushButton*>(control) &&
            control != ui->edtTyped) {
            control->installEventFilter(this);
            FEnterGoesToStart.push_back(control);
        }
    }

    tmStats->setObjectName(QStringLiteral("tmStats"));
    tmStats->setInterval(std::chrono::milliseconds(1000));
    connect(tmStats, &QTimer::timeout, this, &TfrmMain::tmStatsTimer);
    connect(ui->btnStart, &QPushButton::clicked, this, &TfrmMain::btnStartClick);
    connect(ui->lbl1, &TLinkLabel::activated, this, &TfrmMain::lbl1Click);
    connect(ui->lbl2, &TLinkLabel::activated, this, &TfrmMain::lbl2Click);
    FBlockedClose =
        std::make_unique<TBlockedCloseWatch>(this, [this] { CloseAskedWhileBlocked(); });
    QCoreApplication::instance()->installNativeEventFilter(FBlockedClose.get());

    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::showEvent(QShowEvent* event)
{
    if (!FPlacedOnScreen) {
        FPlacedOnScreen = true;
        CentreOnScreen(this);
    }
    QWidget::showEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) &&
        IsEnterKey(*static_cast<QKeyEvent*>(event)) &&
        std::find(FEnterGoesToStart.begin(), FEnterGoesToStart.end(), watched) !=
            FEnterGoesToStart.end()) {
        // START presses at the key's press, as when its own window takes Enter;
        // the release is kept from the control too, which may act on it.
        if (event->type() == QEvent::KeyPress && ui->btnStart->isDefault())
            ui->btnStart->click();
        return true;
    }
    if (watched == ui->edtTyped && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto levelKeys = LevelKeysOf(key->nativeScanCode(), key->nativeModifiers());
        switch (KeyRole(*key, ui->btnStart->isDefault(), levelKeys)) {
        case TKeyRole::EditBox:
            return false;
        case TKeyRole::PressStart:
            ui->btnStart->click();
            return true;
        case TKeyRole::Judge:
            // A key that yields several characters at once cannot match one digit.
            edtTypedKeyPress(key->text().size() == 1 ? key->text().front() : QChar());
            return true;
        }
    }
    if (watched == ui->edtTyped && event->type() == QEvent::InputMethod) {
        // What a dead key, a Compose sequence or an input method commits is
        // typed text like any key's: each of its characters is judged in
        // turn. Text still being composed (preedit) is neither shown nor
        // judged; it counts once it is committed.
        const QString committed = static_cast<QInputMethodEvent*>(event)->commitString();
        for (const char32_t character : committed.toUcs4())
            edtTypedKeyPress(QChar::requiresSurrogates(character) ? QChar() : QChar(character));
        event->accept();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::keyPressEvent(QKeyEvent* event)
{
    // Enter anywhere in the window presses START while it is the default
    // button; QPushButton::setDefault alone only does that inside a dialog.
    // With the focus on START, Enter presses it during a test as well.
    if (IsEnterKey(*event) && (ui->btnStart->isDefault() || ui->btnStart->hasFocus())) {
        ui->btnStart->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TfrmMain::lbl1Click()
{
    FPlatform.openUrl(QUrl(QString::fromUtf8(AuthorHomeUrl) + QStringLiteral("?morvik")));
}

void TfrmMain::lbl2Click()
{
    FPlatform.openUrl(QUrl(TablePageUrl()));
}

void TfrmMain::FormCreate()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    Random::Seed(static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
}

bool TfrmMain::IsNumLockOn() const
{
    return FPlatform.isNumLockOn();
}

void TfrmMain::closeEvent(QCloseEvent* event)
{
    // A close while START or the end of a test runs (a count-down, a box, the
    // dialog) waits until that handler has run to its end; it then takes
    // effect in the main loop. Meanwhile the program is ending: the open box
    // is closed as cancelled, and no box opened until then waits for the player.
    if (FHandlersRunning > 0 || QApplication::activeModalWidget()) {
        RequestProgramEnd();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

void TfrmMain::CloseAskedWhileBlocked()
{
    // Qt drops a close of the window that a box blocks: handled as one that came through.
    RequestProgramEnd();
}

void TfrmMain::CloseIfAsked()
{
    if (ProgramEnding() && FHandlersRunning == 0)
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
}

auto TfrmMain::HandlerRunning()
{
    ++FHandlersRunning;
    return qScopeGuard([this] {
        --FHandlersRunning;
        CloseIfAsked();
    });
}

void TfrmMain::btnStartClick()
{
    const auto closeWhenDone = HandlerRunning();
    if (ui->cbWarnNumLock->isChecked() && !IsNumLockOn()) {
        const TAnswer answer =
            FPlatform.askYesNo(this, QStringLiteral("Warning"),
                               QStringLiteral("NumLock is probably turned off. Continue ?"),
                               /*questionIcon=*/false);
        if (answer == TAnswer::No)
            return;
    }
    ResetDisplay();
    if (ui->cbCount->isChecked())
        CountDown();
    BeginTest();
}

void TfrmMain::CountDown()
{
    ui->pnCount->show();
    // The panel goes away whatever happens during the count-down.
    const auto hidePanel = qScopeGuard([this] { ui->pnCount->hide(); });
    ui->shp1->setBrushColor(QColor(255, 0, 0));
    ui->shp2->setBrushColor(Qt::black);
    ui->shp3->setBrushColor(Qt::black);
    // Paint the lights; input that arrived meanwhile is handled here as well,
    // including a further START, which runs a whole start of its own.
    ProcessWaitingMessages();
    FPlatform.sleep(1000);
    ui->shp2->setBrushColor(QColor(255, 255, 0));
    ProcessWaitingMessages();
    FPlatform.sleep(1000);
    // Green is set but never painted: the panel hides at once.
    ui->shp3->setBrushColor(QColor(0, 128, 0));
}

void TfrmMain::ProcessWaitingMessages()
{
    QCoreApplication::processEvents();
    // What the handlers just run changed (the figures of a tick of the test
    // that START abandoned) is painted before the wait, not after it.
    QCoreApplication::sendPostedEvents();
}

void TfrmMain::ResetDisplay()
{
    ui->edtDigits->clear();
    FNextDigitNote->clear();
    ui->edtTyped->reset();
    const QString dots = QStringLiteral("...");
    ui->edtTime->setText(dots);
    ui->edtSpeed->setText(dots);
    ui->edtMistakes->setText(dots);
}

void TfrmMain::BeginTest()
{
    PrepareLevelKeys();
    GenerateDigits(ui->cbDigits->currentText().toInt());
    ui->edtTyped->reset();
    ui->edtTyped->setFocus();
    NextDigit(false);
    FMistakes = 0;
    FStartTick = FPlatform.tickCount();
    ui->btnStart->setDefault(false);
    // START during a test leaves a running timer in its old rhythm.
    if (!tmStats->isActive())
        tmStats->start();
}

void TfrmMain::GenerateDigits(int count)
{
    ui->edtDigits->setText(RandomDigits(count, Random::Below));
}

void TfrmMain::edtTypedKeyPress(QChar key)
{
    const QString digits = ui->edtDigits->text();
    if (!digits.isEmpty() && digits.front() == key) {
        // The box takes the digit before the next one is shown, so the final
        // figures of a test count its last digit too.
        ui->edtTyped->typeAccepted(key);
        NextDigit(true);
        return;
    }
    ++FMistakes;
    FPlatform.beep();
}

void TfrmMain::NextDigit(bool dropFirst)
{
    if (dropFirst)
        ui->edtDigits->setText(ui->edtDigits->text().mid(1));
    if (ui->edtDigits->text().isEmpty()) {
        FinishTest();
        return;
    }
    // The highlight of the next digit, at the box's left edge however it was
    // scrolled, and kept there while the user works elsewhere.
    ui->edtDigits->keepSelection(0, 1);
    // A screen reader speaks neither the highlight nor the text of a box
    // without the focus: it is told the digit.
    FNextDigitNote->announce(ui->edtDigits->text().left(1));
}

std::int32_t TfrmMain::UpdateStats()
{
    const std::int32_t seconds = ElapsedSeconds(FPlatform.tickCount(), FStartTick);
    const auto typed = static_cast<std::int32_t>(ui->edtTyped->text().size());
    const std::int32_t speed = DigitsPerMinute(typed, seconds);
    ui->edtTime->setText(QStringLiteral("%1 secs.").arg(seconds));
    ui->edtSpeed->setText(QStringLiteral("%1 dpm").arg(speed));
    ui->edtMistakes->setText(QString::number(FMistakes));
    return speed;
}

void TfrmMain::tmStatsTimer()
{
    UpdateStats();
}

void TfrmMain::FinishTest()
{
    const auto closeWhenDone = HandlerRunning();
    ui->btnStart->setDefault(true);
    tmStats->stop();
    FNextDigitNote->clear();
    const std::int32_t speed = UpdateStats();
    if (speed <= FBestSpeed)
        return;
    ui->edtHighest->setText(QStringLiteral("%1 dpm").arg(speed));
    FBestSpeed = speed;
    if (!ui->cbAskForSubmit->isChecked())
        return;
    if (FMistakes != 0)
        FPlatform.warn(this, QStringLiteral("Warning"),
                       QStringLiteral("Sorry, you can submit your speed only without mistakes.\n"
                                      "Train more ;-)"));
    else
        AskForSubmit(speed);
}
