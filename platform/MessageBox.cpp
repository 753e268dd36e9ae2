#include "platform/MessageBox.h"

#include <QCloseEvent>
#include <QPushButton>

TYesNoBox::TYesNoBox(QWidget* parent, const QString& caption, const QString& text, Icon icon)
    : QMessageBox(icon, caption, text, Yes | No, parent)
{
    setDefaultButton(Yes);
    setEscapeButton(No);
}

TAnswer TYesNoBox::ask()
{
    FClosedFromTitleBar = false;
    const int pressed = exec();
    if (FClosedFromTitleBar)
        return TAnswer::Cancel;
    return pressed == No ? TAnswer::No : TAnswer::Yes;
}

void TYesNoBox::closeEvent(QCloseEvent* event)
{
    // Only the window system (close box, Alt+F4, system menu) closes the box
    // this way; buttons and Esc end it through done().
    FClosedFromTitleBar = true;
    QMessageBox::closeEvent(event);
}

TAnswer AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool questionIcon)
{
    TYesNoBox box(parent, caption, text,
                  questionIcon ? QMessageBox::Question : QMessageBox::Warning);
    return box.ask();
}

void Warn(QWidget* parent, const QString& caption, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.exec();
}
