/*
 * Draws the digit row for a test and computes its time and speed figures in whole numbers.
 */
#include "typing/Digits.h"

QString RandomDigits(int count, const std::function<int(int)>& below)
{
    QString digits;
    if (count <= 0)
        return digits;
    digits.reserve(count);
    // Starting at 0 makes the redraw below reject a leading 0 too.
    int previous = 0;
    for (int i = 0; i < count; ++i) {
        int digit = below(10);
        while (digit == previous)
            digit = below(10);
        digits += QChar(u'0' + digit);
        previous = digit;
    }
    return digits;
}

std::int32_t ElapsedSeconds(std::uint32_t now, std::uint32_t start)
{
    // Unsigned subtraction is modulo 2^32, so a wrap of the counter does no harm.
    return static_cast<std::int32_t>((now - start) / 1000u);
}

std::int32_t DigitsPerMinute(std::int32_t typed, std::int32_t seconds)
{
    // Multiplying first keeps precision: 50 digits in 7 seconds give 3000 / 7 = 428, not 7 * 60 =
    // 420.
    return seconds == 0 ? 0 : typed * 60 / seconds;
}
