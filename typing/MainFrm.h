#pragma once

#include "platform/Platform.h"

#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

class QTimer;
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
    void CloseAskedWhileBlocked();

    // Fonts, colours, frames and caption sizes the layout needs on this desktop.
    void applyLook();

    std::unique_ptr<TClassicStyle> FStyle; // outlives the controls that use it
    std::unique_ptr<Ui::frmMain> ui;
    TPlatform FPlatform;
    QTimer* tmStats; // a child of this window
    std::uint32_t FStartTick = 0;
    std::int32_t FMistakes = 0;
    std::int32_t FBestSpeed = 0;
    bool FPlacedOnScreen = false;
    int FCountDowns = 0;         // count-downs running, nested ones included
    bool FCloseWhenDone = false; // a close came during a count-down or while a box was open
    std::unique_ptr<TBlockedCloseWatch> FBlockedClose;
    std::vector<QObject*> FEnterGoesToStart; // the controls but buttons and the entry box
};
