#include "typing/KeyJudging.h"

#include <QKeyEvent>

TKeyRole KeyRole(const QKeyEvent& key, bool startIsDefault)
{
    switch (key.key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Delete:
        return TKeyRole::EditBox;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return startIsDefault ? TKeyRole::PressStart : TKeyRole::Judge;
    default:
        break;
    }
    const QString text = key.text();
    // DEL (0x7F) is what some keyboards report as the text of Delete.
    if (text.isEmpty() || text.contains(QChar(0x7F)))
        return TKeyRole::EditBox;
    return TKeyRole::Judge;
}
