#include "typing/EntryEdit.h"

#include <QFocusEvent>
#include <QKeyEvent>

#include <algorithm>

namespace
{

// Whether `after` is `before` with one run of characters taken out.
bool IsRemovalFrom(const QString& before, const QString& after)
{
    if (after.size() >= before.size())
        return false;
    const auto head =
        std::mismatch(after.begin(), after.end(), before.begin()).first - after.begin();
    return QStringView(after).mid(head) == QStringView(before).right(after.size() - head);
}

} // namespace

TEntryEdit::TEntryEdit(QWidget* parent) : QLineEdit(parent)
{
    setAcceptDrops(false);
    setDragEnabled(false);
    // Every change of the text passes here, whatever made it.
    connect(this, &QLineEdit::textChanged, this, &TEntryEdit::refuseForeignText);
    connect(this, &QLineEdit::cursorPositionChanged, this, [this](int, int now) { FCaret = now; });
}

void TEntryEdit::typeAccepted(QChar character)
{
    // Typed input replaces a selection, like any key in an edit box.
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int length = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
    setOwnText(QString(FOwnText).replace(start, length, character), start + 1);
}

void TEntryEdit::reset()
{
    setOwnText(QString(), 0);
}

void TEntryEdit::setOwnText(const QString& text, int caret)
{
    FOwnText = text;
    setText(text);
    setCursorPosition(caret);
}

void TEntryEdit::refuseForeignText()
{
    if (text() == FOwnText)
        return;
    if (FDeleteKey && IsRemovalFrom(FOwnText, text())) {
        FOwnText = text();
        return;
    }
    // Put back what the box had, with the caret where it was.
    setOwnText(FOwnText, std::min(FCaret, static_cast<int>(FOwnText.size())));
}

void TEntryEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    // A line edit selects all its text when tabbed into; the next digit typed
    // would then replace every digit taken so far. Go on after them instead.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
        reason == Qt::ShortcutFocusReason) {
        deselect();
        end(false);
    }
}

void TEntryEdit::keyPressEvent(QKeyEvent* event)
{
    FDeleteKey = event->key() == Qt::Key_Delete;
    QLineEdit::keyPressEvent(event);
    FDeleteKey = false;
}

void TEntryEdit::inputMethodEvent(QInputMethodEvent* event)
{
    // The window judges what input methods commit (before the box sees the
    // event); the box itself takes nothing from them and shows no preedit.
    event->accept();
}
