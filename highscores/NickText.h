#pragma once

#include <QString>
#include <QValidator>

#include "protocol/Nick.h"

#include <functional>

// A nick is posted as Windows-1250 bytes, one a character, at most
// MaxNickBytes (protocol/Nick.h) of them.

// The nick without blanks at either end: characters of code 32 or less and
// no-break spaces, which the highscore service refuses there.
QString TrimNick(const QString& nick);

// Typed or pasted text as the nick box keeps it: without control and format
// characters (a pasted line break or tab, an invisible soft hyphen), in
// composed form (NFC), so that a letter typed or pasted as a base letter with
// a combining accent is the one Windows-1250 character it looks like.
QString NickAsTyped(const QString& text);

// Keeps the box's text as NickAsTyped gives it and refuses, as they are
// typed or pasted, characters that Windows-1250 cannot hold, so that what the
// user sees is exactly what is posted. A refused change leaves the box as it
// was; QLineEdit then signals inputRejected.
//
// It also holds the box to MaxNickBytes characters, counted once the
// controls are gone: QLineEdit's own maxLength would cut a paste before the
// validator sees it, losing letters behind a pasted line break. What does not
// fit is cut from the end of the insertion, as maxLength does, and `cut` is
// called.
class TNickValidator : public QValidator
{
public:
    TNickValidator(std::function<void()> cut, QObject* parent);
    State validate(QString& input, int& pos) const override;

private:
    std::function<void()> FCut;
};
