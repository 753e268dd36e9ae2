/*
 * Answers a screen reader's questions about two widgets, a line edit and a drop-down list, by
 * asking the live widget at each call, so no copy of its text or state can go stale. Both classes
 * start from QAccessibleWidget's answers and change the state, the value and the text interface,
 * which a client reaches through interface_cast(). Text offsets count from 0 and an end offset is
 * exclusive. The drop-down list adds its popup's view as a child and actions that open or close
 * it.
 */
#include "widgets/AccessibleEdits.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>

#include <algorithm>

#if QT_CONFIG(accessibility)

TAccessibleReadOnlyEdit::TAccessibleReadOnlyEdit(QLineEdit* edit)
    : QAccessibleWidget(edit, QAccessible::EditableText)
{
}

// The cast needs no check because the constructor accepts nothing but a QLineEdit.
QLineEdit* TAccessibleReadOnlyEdit::edit() const
{
    return static_cast<QLineEdit*>(widget());
}

QAccessible::State TAccessibleReadOnlyEdit::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    // Qt's own interface calls every line edit editable, read-only or not.
    state.readOnly = edit()->isReadOnly();
    state.editable = !edit()->isReadOnly();
    state.selectableText = true;
    return state;
}

QString TAccessibleReadOnlyEdit::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return edit()->text();
    return QAccessibleWidget::text(t);
}

void* TAccessibleReadOnlyEdit::interface_cast(QAccessible::InterfaceType t)
{
    // The cast must name the text interface: the caller gets a bare void*, so the pointer has to
    // be adjusted to that base here.
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

void TAccessibleReadOnlyEdit::selection(int selectionIndex, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
    // A line edit has at most one selection, index 0. Without one, selectionStart() gives -1, so
    // the empty range 0, 0 is left in place instead.
    if (selectionIndex != 0 || !edit()->hasSelectedText())
        return;
    *startOffset = edit()->selectionStart();
    *endOffset = edit()->selectionEnd();
}

int TAccessibleReadOnlyEdit::selectionCount() const
{
    return edit()->hasSelectedText() ? 1 : 0;
}

void TAccessibleReadOnlyEdit::addSelection(int startOffset, int endOffset)
{
    setSelection(0, startOffset, endOffset);
}

void TAccessibleReadOnlyEdit::removeSelection(int selectionIndex)
{
    if (selectionIndex == 0)
        edit()->deselect();
}

void TAccessibleReadOnlyEdit::setSelection(int selectionIndex, int startOffset, int endOffset)
{
    // QLineEdit wants a start and a length: offsets 2 and 5 become start 2, length 3.
    if (selectionIndex == 0)
        edit()->setSelection(startOffset, endOffset - startOffset);
}

int TAccessibleReadOnlyEdit::cursorPosition() const
{
    return edit()->cursorPosition();
}

void TAccessibleReadOnlyEdit::setCursorPosition(int position)
{
    edit()->setCursorPosition(position);
}

QString TAccessibleReadOnlyEdit::text(int startOffset, int endOffset) const
{
    // Offsets 3 and 2 would give mid() a length of -1, which means the whole rest of the text.
    if (startOffset > endOffset)
        return QString();
    return edit()->text().mid(startOffset, endOffset - startOffset);
}

int TAccessibleReadOnlyEdit::characterCount() const
{
    return int(edit()->text().size());
}

QRect TAccessibleReadOnlyEdit::characterRect(int offset) const
{
    const QString all = edit()->text();
    // The offset just past the last character has no rectangle either.
    if (offset < 0 || offset >= all.size())
        return QRect();
    // Measured from the caret, the one place a line edit tells, so that the
    // box's scrolling and margins are counted as drawn.
    const QFontMetrics metrics(edit()->font());
    const QRect caret = edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int caretAt = edit()->cursorPosition();
    // With characters 10 pixels wide, the caret at offset 2 and x 50, offset 4 lies at 50 + 40 -
    // 20 = 70.
    const int x = caret.center().x() + metrics.horizontalAdvance(all.left(offset)) -
                  metrics.horizontalAdvance(all.left(caretAt));
    const QRect local(x, caret.top(), metrics.horizontalAdvance(all.mid(offset, 1)),
                      caret.height());
    return QRect(edit()->mapToGlobal(local.topLeft()), local.size());
}

int TAccessibleReadOnlyEdit::offsetAtPoint(const QPoint& point) const
{
    return edit()->cursorPositionAt(edit()->mapFromGlobal(point));
}

void TAccessibleReadOnlyEdit::scrollToSubstring(int startIndex, int endIndex)
{
    // The end goes first and the start last, so that the start is in view even when the substring
    // is wider than the box. The caret stays at startIndex.
    edit()->setCursorPosition(endIndex);
    edit()->setCursorPosition(startIndex);
}

QString TAccessibleReadOnlyEdit::attributes(int offset, int* startOffset, int* endOffset) const
{
    // One font and colour throughout: no runs of attributes.
    *startOffset = *endOffset = offset;
    return QString();
}

TAccessibleDropDown::TAccessibleDropDown(QComboBox* list)
    : QAccessibleWidget(list, QAccessible::ComboBox)
{
}

QComboBox* TAccessibleDropDown::list() const
{
    return static_cast<QComboBox*>(widget());
}

QAccessible::State TAccessibleDropDown::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    state.expandable = true;
    // Read from the popup's view itself, so it holds however the popup was opened or closed.
    state.expanded = list()->view()->isVisible();
    return state;
}

QString TAccessibleDropDown::text(QAccessible::Text t) const
{
    if (t == QAccessible::Value)
        return list()->currentText();
    // The name: an accessible name, else the buddy label, else the group.
    return QAccessibleWidget::text(t);
}

void* TAccessibleDropDown::interface_cast(QAccessible::InterfaceType t)
{
    if (t == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(t);
}

// The one child is the popup's view, whether or not it is showing; child() and indexOfChild() must
// agree with this count.
int TAccessibleDropDown::childCount() const
{
    return 1;
}

QAccessibleInterface* TAccessibleDropDown::child(int index) const
{
    return index == 0 ? QAccessible::queryAccessibleInterface(list()->view()) : nullptr;
}

int TAccessibleDropDown::indexOfChild(const QAccessibleInterface* child) const
{
    // Compared by widget, not by interface pointer; a null or foreign child gives -1.
    return child && child->object() == list()->view() ? 0 : -1;
}

QStringList TAccessibleDropDown::actionNames() const
{
    return {showMenuAction(), pressAction()};
}

void TAccessibleDropDown::doAction(const QString& actionName)
{
    // Both actions do the same: each toggles the popup. Other names are ignored.
    if (actionName != showMenuAction() && actionName != pressAction())
        return;
    if (list()->view()->isVisible())
        list()->hidePopup();
    else
        list()->showPopup();
}

QStringList TAccessibleDropDown::keyBindingsForAction(const QString&) const
{
    return {};
}

void TAccessibleDropDown::selection(int, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = 0;
}

QString TAccessibleDropDown::text(int startOffset, int endOffset) const
{
    const QString shown = list()->currentText();
    startOffset = std::clamp(startOffset, 0, int(shown.size()));
    // A negative end means the end of the text: for "100", 1 and -1 give "00". The start is
    // clamped first because it is the lower bound for the end, so a reversed range comes out
    // empty.
    endOffset =
        endOffset < 0 ? int(shown.size()) : std::clamp(endOffset, startOffset, int(shown.size()));
    return shown.mid(startOffset, endOffset - startOffset);
}

int TAccessibleDropDown::characterCount() const
{
    return int(list()->currentText().size());
}

QString TAccessibleDropDown::attributes(int offset, int* startOffset, int* endOffset) const
{
    *startOffset = *endOffset = offset;
    return QString();
}

#endif // QT_CONFIG(accessibility)
