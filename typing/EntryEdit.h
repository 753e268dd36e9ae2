#pragma once

#include <QLineEdit>

// The entry box of a test. Text may only arrive in it as judged key presses;
// paste (menu, Shift+Insert, middle click), drag and drop and input-method
// commits would put digits into it uncounted, so it refuses them.
class TEntryEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEntryEdit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
};
