#include "typing/KeyJudging.h"

#include <QKeyEvent>

bool IsEnterKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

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
    // With Ctrl, Alt or Meta held, a key that still reads as a printable
    // character is a shortcut, not typing: Ctrl+1 or Alt+1 must not count as
    // the digit 1 (an edit box refuses them too). Control characters such as
    // Ctrl+A's 0x01 are typed characters and are judged.
    const bool shortcut =
        key.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (shortcut && text.front().isPrint())
        return TKeyRole::EditBox;
    // AltGr with a digit key types nothing where the keyboard has no symbol
    // on that key; X still reports the digit. (A symbol AltGr does give, such
    // as an @ or a euro sign, is typed and judged.)
    if ((key.modifiers() & Qt::GroupSwitchModifier) && text.front().isDigit())
        return TKeyRole::EditBox;
    return TKeyRole::Judge;
}
