/*
 * Judges colours by their contrast and picks readable ones out of a palette. The palette tests and
 * the choice of frame, link and mistake colours compare luminances or the ratios built from them,
 * and ReadableOn searches for a mix that reaches a wanted ratio. No state is kept between calls.
 */
#include "widgets/Contrast.h"

#include <QString>

#include <algorithm>
#include <cmath>

namespace
{

double Linear(double channel)
{
    // Undoes the sRGB encoding of a channel from 0 to 1: a straight line near black, a power curve
    // above it, so 0.5 comes out as about 0.214.
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

QColor Mixed(const QColor& from, const QColor& to, double share)
{
    const auto mix = [share](int a, int b) { return int(std::lround(a + (b - a) * share)); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()));
}

} // namespace

double RelativeLuminance(const QColor& colour)
{
    const QColor rgb = colour.toRgb();
    return 0.2126 * Linear(rgb.redF()) + 0.7152 * Linear(rgb.greenF()) +
           0.0722 * Linear(rgb.blueF());
}

double ContrastRatio(const QColor& first, const QColor& second)
{
    const double a = RelativeLuminance(first);
    const double b = RelativeLuminance(second);
    // The lighter colour goes on top, so the order of the arguments does not matter. The 0.05
    // keeps the divisor above zero.
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ReadableOn(const QColor& wanted, const QColor& behind, double minimum)
{
    if (ContrastRatio(wanted, behind) >= minimum)
        return wanted;
    // The better of white and black reaches about 4.58 or more against any background, so the
    // default minimum can be met. When a higher one is out of reach, `high` stays at 1 and the
    // result is plain white or black.
    const QColor end = ContrastRatio(Qt::white, behind) >= ContrastRatio(Qt::black, behind)
                           ? QColor(Qt::white)
                           : QColor(Qt::black);
    // The least share of `end` that reaches the contrast: contrast grows with
    // the share, so halve the interval until it is below one step of 8 bits.
    double low = 0.0;
    double high = 1.0;
    while (high - low > 1.0 / 512) {
        const double share = (low + high) / 2;
        (ContrastRatio(Mixed(wanted, end, share), behind) >= minimum ? high : low) = share;
    }
    // `high` rather than `low`, which may fall just short of the minimum.
    return Mixed(wanted, end, high);
}

bool IsDarkPalette(const QPalette& palette)
{
    return RelativeLuminance(palette.color(QPalette::WindowText)) >
           RelativeLuminance(palette.color(QPalette::Window));
}

bool IsHighContrastPalette(const QPalette& palette)
{
    // Black on white is 21 : 1; the usual light palettes (black on #efefef or
    // #f0f0f0) stay under 19.
    constexpr double BlackAndWhite = 19.5;
    return ContrastRatio(palette.color(QPalette::WindowText), palette.color(QPalette::Window)) >=
               BlackAndWhite &&
           ContrastRatio(palette.color(QPalette::Text), palette.color(QPalette::Base)) >=
               BlackAndWhite;
}

bool IsHighContrastStyle(const QString& name)
{
    return name.contains(QStringLiteral("contrast"), Qt::CaseInsensitive);
}

QColor FrameColour(const QPalette& palette)
{
    const QColor mid = palette.color(QPalette::Mid);
    if (ContrastRatio(mid, palette.color(QPalette::Window)) >= FrameContrast &&
        ContrastRatio(mid, palette.color(QPalette::Base)) >= FrameContrast)
        return mid;
    return palette.color(QPalette::WindowText);
}

TSignalColours SignalColours(const QPalette& palette, bool highContrast)
{
    const QColor window = palette.color(QPalette::Window);
    const QColor face = palette.color(QPalette::Button);
    if (highContrast) {
        const QColor link = palette.color(QPalette::Link);
        return {ContrastRatio(link, window) >= TextContrast ? link
                                                            : palette.color(QPalette::WindowText),
                ReadableOn(palette.color(QPalette::Text), face)};
    }
    const QColor blue(0, 0, 255);
    const QColor red(255, 0, 0);
    if (!IsDarkPalette(palette))
        return {blue, red};
    // Each is measured against its own background: on black, red has 5.25 : 1 and stays, while
    // blue has only 2.44 : 1 and is lightened.
    return {ReadableOn(blue, window), ReadableOn(red, face)};
}
