/*
 * Holds a selection set by the program, putting it back when it changes without focus or when
 * focus leaves.
 */
#include "widgets/KeepSelectionEdit.h"

TKeepSelectionEdit::TKeepSelectionEdit(QWidget* parent) : TReadOnlyEdit(parent)
{
    connect(this, &QLineEdit::selectionChanged, this, [this] {
        if (!hasFocus())
            restoreKept();
    });
}

void TKeepSelectionEdit::keepSelection(int start, int length)
{
    FKeptStart = start;
    FKeptLength = length;
    restoreKept();
}

void TKeepSelectionEdit::restoreKept()
{
    const int end = FKeptStart + FKeptLength;
    // A start of -1 means nothing is kept yet; a range past the end of shortened text is skipped.
    if (FKeptStart < 0 || end > text().size())
        return;
    // setSelection can emit selectionChanged, which leads back here while unfocused; this match
    // ends the recursion.
    if (selectionStart() == FKeptStart && selectedText().size() == FKeptLength &&
        cursorPosition() == FKeptStart)
        return;
    // From the end back to the start: the caret lands on the start.
    setSelection(end, -FKeptLength);
}

void TKeepSelectionEdit::focusOutEvent(QFocusEvent* event)
{
    TReadOnlyEdit::focusOutEvent(event);
    restoreKept();
}
