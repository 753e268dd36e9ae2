#pragma once

#include <QLineEdit>

// The entry box of a test. Its text is made of the characters the judge
// accepted and nothing else: the box itself puts them in (typeAccepted) and
// refuses every other change of its text, whichever way it comes (paste by
// key, menu or middle click, a shortcut the line edit would insert, drop,
// input method commit or preedit, undo and redo). Input methods stay enabled,
// so that dead keys and Compose sequences deliver their characters to be
// judged. The one exception is the Delete key, which
// acts as in any edit box: it may take characters out, never put any in.
class TEntryEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit TEntryEdit(QWidget* parent = nullptr);

    // Types a character the judge accepted, at the caret, as a key would.
    void typeAccepted(QChar character);
    // Empties the box for a new test.
    void reset();

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void refuseForeignText();
    // Sets the text the box has agreed to. Also empties the undo history, so
    // that undo and redo have nothing to bring back.
    void setOwnText(const QString& text, int caret);

    QString FOwnText;
    int FCaret = 0;
    bool FDeleteKey = false;
};
