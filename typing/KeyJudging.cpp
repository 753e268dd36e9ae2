#include "typing/KeyJudging.h"

#include <QKeyEvent>

bool IsEnterKey(const QKeyEvent& key)
{
    return key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter;
}

TKeyRole KeyRole(const QKeyEvent& key, bool startIsDefault, std::optional<TLevelKeys> levelKeys)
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
    // AltGr (or the level-five key) on a key that has no level of its own
    // there types nothing, as on Windows; X still reports the key's character
    // without it. A character the layout does put there, a digit included
    // (Lithuanian has its digits on AltGr), is typed and judged.
    if (levelKeys)
        return *levelKeys == TLevelKeys::Unused ? TKeyRole::EditBox : TKeyRole::Judge;
    // Where the map cannot be asked, AltGr with a digit is taken to type
    // nothing (a symbol AltGr does give, such as an @ or a euro sign, is
    // typed and judged).
    if ((key.modifiers() & Qt::GroupSwitchModifier) && text.front().isDigit())
        return TKeyRole::EditBox;
    return TKeyRole::Judge;
}
