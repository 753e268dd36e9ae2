#include "widgets/KeepSelectionEdit.h"

void TKeepSelectionEdit::focusOutEvent(QFocusEvent* event)
{
    const int start = selectionStart();
    const int length = selectionLength();
    QLineEdit::focusOutEvent(event);
    if (start >= 0)
        setSelection(start, length);
}
