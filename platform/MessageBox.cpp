#include "platform/MessageBox.h"

#include "platform/ProgramEnd.h"
#include "platform/ScreenCentre.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

bool TCentredBox::event(QEvent* event)
{
    // QMessageBox lays itself out again at each layout request, breaking its
    // text to fit half the width of the screen it is on at that moment. A box
    // moved to a screen of another scale gets one some time after it has
    // been resized to keep its size there (ScreenScale.h), and would then
    // break its lines anew and change size. The breaks chosen for the screen
    // it opened on are kept; there a request (a new font) still counts.
    if (event->type() == QEvent::LayoutRequest && FLaidOutFor && screen() != FLaidOutFor)
        return QDialog::event(event);
    return QMessageBox::event(event);
}

void TCentredBox::showEvent(QShowEvent* event)
{
    // On its owner's screen before QMessageBox lays it out, whose width
    // decides where the text breaks. The box has its final size then, and it
    // is not mapped yet: moving it now places it before it is ever seen.
    const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    if (owner && owner->screen())
        setScreen(owner->screen());
    QMessageBox::showEvent(event);
    FLaidOutFor = screen();
    CentreOnScreen(this);
}

void TCentredBox::hideEvent(QHideEvent* event)
{
    FLaidOutFor = nullptr;
    QMessageBox::hideEvent(event);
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
