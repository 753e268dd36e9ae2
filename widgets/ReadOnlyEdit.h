#pragma once

#include <QLineEdit>

// A read-only line edit that still shows its caret while it has the focus,
// as edit boxes do on the desktop the windows were laid out for: without it
// a read-only box that is tabbed into shows no sign of the focus.
class TReadOnlyEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TReadOnlyEdit(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
