#pragma once

#include "platform/Platform.h"

#include <QMessageBox>

class QScreen;

// The program's message box: centred on the screen its parent is on (or the
// primary screen), not over its parent as Qt places a parented dialog, so the
// boxes all sit in the middle of the screen wherever the windows were moved.
// It tells a close through the window system, or through the end of the
// program, from its buttons and Esc; while the program is ending it is not
// shown at all (ProgramEnd.h).
class TCentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

    int exec() override;
    // Whether the last exec ended as cancelled: closed through the title bar,
    // Alt+F4 or the system menu, or never shown as the program was ending.
    bool cancelled() const { return FCancelled; }

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool FCancelled = false;
    // The screen whose width chose where the text breaks, while shown.
    const QScreen* FLaidOutFor = nullptr;
};

// A Yes/No box that tells an explicit No (or Esc) from a close through the
// title bar: a stock QMessageBox reports both as No.
class TYesNoBox : public TCentredBox
{
public:
    TYesNoBox(QWidget* parent, const QString& caption, const QString& text, Icon icon);

    TAnswer ask();
};

TAnswer AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool questionIcon);
void Warn(QWidget* parent, const QString& caption, const QString& text);
