#include "typing/EntryEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>

#include <memory>

TEntryEdit::TEntryEdit(QWidget* parent) : QLineEdit(parent)
{
    setAcceptDrops(false);
    setDragEnabled(false);
    setAttribute(Qt::WA_InputMethodEnabled, false);
}

void TEntryEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A line edit selects all its text when tabbed into; the next digit typed
    // would then replace every digit taken so far. Go on after them instead.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
        reason == Qt::ShortcutFocusReason) {
        deselect();
        end(false);
    }
}

void TEntryEdit::keyPressEvent(QKeyEvent* event)
{
    // Shift+Insert produces no character, so it is not judged; it must not
    // paste either. (Ctrl+V does produce one and is judged before it gets here.)
    if (event->matches(QKeySequence::Paste)) {
        event->accept();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void TEntryEdit::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mousePressEvent(event);
}

void TEntryEdit::mouseReleaseEvent(QMouseEvent* event)
{
    // X11 pastes the primary selection on a middle click.
    if (event->button() == Qt::MiddleButton) {
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void TEntryEdit::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(createStandardContextMenu());
    for (QAction* action : menu->actions()) {
        if (action->objectName() == QLatin1String("edit-paste"))
            action->setEnabled(false);
    }
    menu->exec(event->globalPos());
}

void TEntryEdit::inputMethodEvent(QInputMethodEvent* event)
{
    event->accept();
}
