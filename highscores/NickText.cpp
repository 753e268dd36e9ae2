#include "highscores/NickText.h"

#include "protocol/Win1250.h"

QString TrimNick(const QString& nick)
{
    qsizetype first = 0;
    qsizetype last = nick.size();
    while (first < last && nick[first].unicode() <= 32)
        ++first;
    while (last > first && nick[last - 1].unicode() <= 32)
        --last;
    return nick.mid(first, last - first);
}

QValidator::State TNickValidator::validate(QString& input, int&) const
{
    if (input.size() > NickMaxLength)
        return Invalid;
    return Win1250FromUtf8(input.toStdString()) ? Acceptable : Invalid;
}
