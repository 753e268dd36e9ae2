#include "highscores/NickText.h"

#include "protocol/Win1250.h"

#include <algorithm>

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

QString NickAsTyped(const QString& text)
{
    QString kept;
    kept.reserve(text.size());
    for (const QChar c : text) {
        const auto category = c.category();
        if (category != QChar::Other_Control && category != QChar::Other_Format)
            kept += c;
    }
    return kept.normalized(QString::NormalizationForm_C);
}

QValidator::State TNickValidator::validate(QString& input, int& pos) const
{
    pos = static_cast<int>(NickAsTyped(input.left(pos)).size());
    input = NickAsTyped(input);
    pos = std::min(pos, static_cast<int>(input.size()));
    if (input.size() > NickMaxLength)
        return Invalid;
    return Win1250FromUtf8(input.toStdString()) ? Acceptable : Invalid;
}
