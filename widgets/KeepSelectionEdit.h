#pragma once

#include <QLineEdit>

// A line edit whose selection stays (and stays visible) when it loses the
// focus: the digits box highlights the next digit while the user types elsewhere.
class TKeepSelectionEdit : public QLineEdit
{
    Q_OBJECT

public:
    using QLineEdit::QLineEdit;

protected:
    void focusOutEvent(QFocusEvent* event) override;
};
