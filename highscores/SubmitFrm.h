#pragma once

#include "highscores/FramePace.h"
#include "highscores/SynchHttp.h"
#include "platform/Platform.h"

#include <QDialog>
#include <QTimer>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

class QMovie;
class TClassicStyle;
namespace Ui
{
class frmSubmit;
}

// What the dialog needs from outside, handed in so tests can stand in for it.
struct TSubmitServices {
    TPlatform platform;
    // The highscore script's address.
    std::string scriptUrl;
    // Posts a body and returns when the post is over, processing window
    // messages meanwhile as `wait` says (it keeps the spinner turning); the
    // result is the failure that ended the post, empty after a success. By
    // default PostSynch.
    std::function<std::exception_ptr(const std::string& url, const std::string& body, int sleepMs,
                                     const TSynchWait& wait)>
        post;
};

// The dialog in which a new best is submitted under a nick. One instance
// lives for the whole run; closing it only hides it, so the nick stays. Once
// the program is ending (ProgramEnd.h) it waits for nobody: it does not open,
// and one open during a post closes when the post is over, failed or not.
class TfrmSubmit : public QDialog
{
    Q_OBJECT

public:
    TfrmSubmit(TSubmitServices services, QWidget* mainWindow);
    ~TfrmSubmit() override;

    // The speed to submit, in dpm; set just before the dialog is shown.
    std::int32_t FSpeed = 0;

    const TPlatform& Platform() const { return FServices.platform; }

    // Shows the dialog modally; while the program is ending it is not shown,
    // and the result is Rejected.
    int exec() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private slots:
    void btnSubmitClick();
    void btnCancelClick();

private:
    void FormShow();
    void ShowLoading(bool value);
    void ShowDueFrame();
    void ShowFailure(const std::exception_ptr& failure);
    void PlaceOverMainWindow();
    bool Busy() const;

    std::unique_ptr<TClassicStyle> FStyle; // outlives the controls that use it
    std::unique_ptr<Ui::frmSubmit> ui;
    TSubmitServices FServices;
    QWidget* FMainWindow;
    std::unique_ptr<QMovie> FSpinner;
    TFramePace FSpinnerPace;
    QTimer FFrameTimer; // the spinner's next frame, whenever the event loop runs
    bool FShownBefore = false;
    bool FCloseRequested = false;
};

// The one submission dialog. The program makes it when it is first needed,
// through the maker below; tests may set it themselves.
extern TfrmSubmit* frmSubmit;

// What AskForSubmit calls while frmSubmit is not set: makes the dialog and
// sets frmSubmit. An empty function takes the maker away.
void SetSubmitDialogMaker(std::function<void()> make);

// Offers a new best for the online highscores; shows the dialog unless the
// user declines. Returns when the question was declined or the dialog closed.
void AskForSubmit(std::int32_t Speed);
