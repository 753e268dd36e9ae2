#pragma once

#include "platform/Platform.h"

#include <QMessageBox>

// A message box centred on the screen its parent is on (or the primary
// screen), not over its parent as Qt places a parented dialog: the program's
// boxes all sit in the middle of the screen, wherever its windows were moved.
class TCentredBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent* event) override;
};

// A Yes/No box that tells an explicit No (or Esc) from a close through the
// title bar: a stock QMessageBox reports both as No.
class TYesNoBox : public TCentredBox
{
public:
    TYesNoBox(QWidget* parent, const QString& caption, const QString& text, Icon icon);

    TAnswer ask();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool FClosedFromTitleBar = false;
};

TAnswer AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool questionIcon);
void Warn(QWidget* parent, const QString& caption, const QString& text);
