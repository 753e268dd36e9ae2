#pragma once

#include "widgets/ReadOnlyEdit.h"

// A read-only line edit that shows a selection the program keeps: the digits box
// highlights the next digit while the user types elsewhere. While the box has
// no focus the kept selection stays, whatever else would take it away (a
// selection made in another box, a click that went there before); the user
// may select inside the box, and on leaving it the kept selection comes back.
class TKeepSelectionEdit : public TReadOnlyEdit
{
    Q_OBJECT

public:
    explicit TKeepSelectionEdit(QWidget* parent = nullptr);

    // Selects `length` characters from `start` and keeps them selected. The
    // caret goes before them, so the box scrolls to show their start.
    void keepSelection(int start, int length);

protected:
    void focusOutEvent(QFocusEvent* event) override;

private:
    void restoreKept();

    int FKeptStart = -1;
    int FKeptLength = 0;
};
