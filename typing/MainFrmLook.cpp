// The main window's look: its fonts, the colours of links and mistakes, the
// classic style, and captions grown to fit a wider fallback face. (The
// window's own font is set before its controls are made, in MainFrm.cpp.)
#include "typing/MainFrm.h"

#include "ui_MainFrm.h"
#include "widgets/ClassicStyle.h"
#include "widgets/Contrast.h"
#include "widgets/FitCaption.h"
#include "widgets/WindowFont.h"

#include <algorithm>
#include <initializer_list>

void TfrmMain::ApplyLook()
{
    // The two digit boxes hold digits alone, which a font sets side by side:
    // their text is laid out again on every key, so skip the shaping that
    // only scripts and ligatures need.
    QFont digitFont = PixelFont(27);
    digitFont.setStyleStrategy(QFont::PreferNoShaping);
    ui->edtDigits->setFont(digitFont);
    ui->edtTyped->setFont(digitFont);
    ui->btnStart->setFont(PixelFont(16));

    // Blue links and red mistakes, in shades that read on a dark palette.
    const TSignalColours colours = SignalColours(
        palette(), TClassicStyle::userChoseHighContrast() || IsHighContrastPalette(palette()));
    QFont link = PixelFont(11);
    link.setUnderline(true);
    for (QLabel* label : {ui->lbl1, ui->lbl2}) {
        label->setFont(link);
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, colours.link);
        label->setPalette(palette);
    }
    QPalette red = ui->edtMistakes->palette();
    red.setColor(QPalette::Text, colours.mistakes);
    ui->edtMistakes->setPalette(red);

    // The statistics boxes on the button face, the digit boxes on the window colour.
    for (QLineEdit* box : std::initializer_list<QLineEdit*>{ui->edtTime, ui->edtSpeed,
                                                            ui->edtHighest, ui->edtMistakes}) {
        QPalette face = box->palette();
        face.setColor(QPalette::Base, face.color(QPalette::Button));
        box->setPalette(face);
    }
    // The next digit stays highlighted in full colour while another window
    // (a message box, say) is active.
    QPalette digits = ui->edtDigits->palette();
    for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText})
        digits.setColor(QPalette::Inactive, role, digits.color(QPalette::Active, role));
    ui->edtDigits->setPalette(digits);
    FStyle->applyTo(this);

    // A wider fallback face must not clip a caption: grow it, keeping clear
    // of the controls to its left.
    const int margin = 6;
    for (QLabel* label : std::initializer_list<QLabel*>{ui->lbl1, ui->lbl2, ui->lblCyfr,
                                                        ui->lblTime, ui->lblSpeed, ui->lblHighest})
        FitCaptionRight(label, margin);
    // Check boxes keep clear of the frame and of the drop-down list.
    const int rightOfCombo = ui->cbDigits->geometry().right() + 2;
    const auto checks = {ui->cbWarnNumLock, ui->cbCount, ui->cbAskForSubmit};
    int column = ui->cbWarnNumLock->x();
    for (QCheckBox* check : checks) {
        FitCaptionRight(check, 2, rightOfCombo);
        column = std::min(column, check->x());
    }
    for (QCheckBox* check : checks) // keep the three in one column
        check->move(column, check->y());
    FitCaptionLeft(ui->lblMistakes);
}
