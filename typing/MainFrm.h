#pragma once

#include "platform/Platform.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
class TAnnouncer;
class TBlockedCloseWatch;
class TClassicStyle;
namespace Ui
{
class frmMain;
}

// The main window: the options, the row of digits to type, the entry box, the
// statistics and the two links. A test's state lives in the controls: the
// digits still to type, the timer's running flag and START's default flag.
class TfrmMain : public QWidget
{
    Q_OBJECT

public:
    explicit TfrmMain(TPlatform platform, QWidget* parent = nullptr);
    ~TfrmMain() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private slots:
    void btnStartClick();
    void tmStatsTimer();
    void lbl1Click();
    void lbl2Click();

private:
    void FormCreate();
    void edtTypedKeyPress(QChar key);
    bool IsNumLockOn() const;
    void ResetDisplay();
    void CountDown();
    void ProcessWaitingMessages();
    void BeginTest();
    void GenerateDigits(int count);
    void NextDigit(bool dropFirst);
    void FinishTest();
    std::int32_t UpdateStats();
    void CloseIfAsked();
    // Marks START or the end of a test as running until the guard it returns
    // goes; a close asked meanwhile takes effect then.
    auto HandlerRunning();
    void CloseAskedWhileBlocked();

    // Fonts, colours, frames and caption sizes the layout needs on this desktop.
    void ApplyLook();

    std::unique_ptr<TClassicStyle> FStyle; // outlives the controls that use it
    std::unique_ptr<Ui::frmMain> ui;
    TPlatform FPlatform;
    QTimer* tmStats;            // a child of this window
    TAnnouncer* FNextDigitNote; // a child: tells screen readers the next digit
    std::uint32_t FStartTick = 0;
    std::int32_t FMistakes = 0;
    std::int32_t FBestSpeed = 0;
    bool FPlacedOnScreen = false;
    // START and the end of a test, nested ones included, while they run: a
    // close waits for them.
    int FHandlersRunning = 0;
    std::unique_ptr<TBlockedCloseWatch> FBlockedClose;
    std::vector<QObject*> FEnterGoesToStart; // the controls but buttons and the entry box
};
