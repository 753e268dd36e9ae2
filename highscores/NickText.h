#pragma once

#include <QString>
#include <QValidator>

// A nick is posted as Windows-1250 bytes, at most 15 of them.
inline constexpr int NickMaxLength = 15;

// The nick without characters of code 32 or less (blanks, controls) at either end.
QString TrimNick(const QString& nick);

// Refuses, as they are typed or pasted, characters that Windows-1250 cannot
// hold, so that what the user sees is exactly what is posted.
class TNickValidator : public QValidator
{
public:
    using QValidator::QValidator;
    State validate(QString& input, int& pos) const override;
};
