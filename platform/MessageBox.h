#pragma once

#include "platform/Platform.h"

#include <QMessageBox>

// A Yes/No box that tells an explicit No (or Esc) from a close through the
// title bar: a stock QMessageBox reports both as No.
class TYesNoBox : public QMessageBox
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
