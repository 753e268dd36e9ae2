#include "highscores/NickText.h"

#include "protocol/Nick.h"
#include "protocol/Win1250.h"

#include <algorithm>

namespace
{

// The service's blanks: the characters of code 32 or less and the no-break
// space, which is the same code in Windows-1250 as in Unicode.
bool IsBlank(QChar c)
{
    return c.unicode() <= 0xFF && IsNickBlank(static_cast<unsigned char>(c.unicode()));
}

} // namespace

QString TrimNick(const QString& nick)
{
    qsizetype first = 0;
    qsizetype last = nick.size();
    while (first < last && IsBlank(nick[first]))
        ++first;
    while (last > first && IsBlank(nick[last - 1]))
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

TNickValidator::TNickValidator(std::function<void()> cut, QObject* parent)
    : QValidator(parent), FCut(std::move(cut))
{
}

QValidator::State TNickValidator::validate(QString& input, int& pos) const
{
    pos = static_cast<int>(NickAsTyped(input.left(pos)).size());
    input = NickAsTyped(input);
    pos = std::min(pos, static_cast<int>(input.size()));
    if (!Win1250FromUtf8(input.toStdString()))
        return Invalid;
    const int excess = static_cast<int>(input.size()) - static_cast<int>(MaxNickBytes);
    if (excess > 0) {
        // The caret stands after what was just typed or pasted.
        const int from = std::max(0, pos - excess);
        input.remove(from, excess);
        pos = from;
        if (FCut)
            FCut();
    }
    return Acceptable;
}
