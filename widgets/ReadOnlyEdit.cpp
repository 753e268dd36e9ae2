#include "widgets/ReadOnlyEdit.h"

#include <QPainter>

TReadOnlyEdit::TReadOnlyEdit(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
}

void TReadOnlyEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // QLineEdit draws no caret in a read-only box; draw it where an editable
    // one would have it, one pixel wide.
    if (!hasFocus() || !isReadOnly())
        return;
    QPainter painter(this);
    const QRect around = cursorRect();
    painter.fillRect(QRect(around.center().x(), around.top(), 1, around.height()),
                     palette().color(QPalette::Text));
}
