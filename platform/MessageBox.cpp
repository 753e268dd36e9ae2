#include "platform/MessageBox.h"

#include "platform/ProgramEnd.h"
#include "platform/ScreenCentre.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

void TCentredBox::showEvent(QShowEvent* event)
{
    // The box has its final size once QMessageBox has laid it out, and it is
    // not mapped yet: moving it now places it before it is ever seen.
    QMessageBox::showEvent(event);
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner && owner->screen())
        setScreen(owner->screen());
    CentreOnScreen(this);
}

int TCentredBox::exec()
{
    FCancelled = ProgramEnding();
    if (FCancelled)
        return QDialog::Rejected;
    return QMessageBox::exec();
}

void TCentredBox::closeEvent(QCloseEvent* event)
{
    // Only the window system (close box, Alt+F4, system menu) or the end of
    // the program closes the box this way; buttons and Esc end it through done().
    QMessageBox::closeEvent(event);
    if (event->isAccepted())
        FCancelled = true;
}

TYesNoBox::TYesNoBox(QWidget* parent, const QString& caption, const QString& text, Icon icon)
    : TCentredBox(icon, caption, text, Yes | No, parent)
{
    setDefaultButton(Yes);
    setEscapeButton(No);
}

TAnswer TYesNoBox::ask()
{
    const int pressed = exec();
    if (cancelled())
        return TAnswer::Cancel;
    return pressed == No ? TAnswer::No : TAnswer::Yes;
}

TAnswer AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool questionIcon)
{
    TYesNoBox box(parent, caption, text,
                  questionIcon ? QMessageBox::Question : QMessageBox::Warning);
    return box.ask();
}

void Warn(QWidget* parent, const QString& caption, const QString& text)
{
    TCentredBox box(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box.exec();
}
