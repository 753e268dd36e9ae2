#pragma once

#include <QColor>
#include <QPalette>

class QString;

// The contrast of two colours as the Web Content Accessibility Guidelines
// measure it, from 1 (the same) to 21 (black on white).
double RelativeLuminance(const QColor& colour);
double ContrastRatio(const QColor& first, const QColor& second);

// Text reads at a contrast of 4.5 : 1; a frame is seen at 1.5 : 1 (the grey
// frames of the classic look are about 1.7 : 1 on their face).
constexpr double TextContrast = 4.5;
constexpr double FrameContrast = 1.5;

// `wanted` when it reaches `minimum` against `behind`; else the colour of its
// hue nearest to it that does, mixed with white or black, whichever
// contrasts with `behind` the more.
QColor ReadableOn(const QColor& wanted, const QColor& behind, double minimum = TextContrast);

// A palette whose text is lighter than the window behind it.
bool IsDarkPalette(const QPalette& palette);
// A palette of black and white alone, the kind a high-contrast theme gives.
bool IsHighContrastPalette(const QPalette& palette);
// A style whose name says it is of high contrast ("HighContrast",
// "Adwaita-HighContrastInverse" ...).
bool IsHighContrastStyle(const QString& name);

// The colour of a frame: the palette's mid shade, or its window text where
// that shade is too close to the window or to the boxes to be seen.
QColor FrameColour(const QPalette& palette);

// The colours of the links (on the window) and of the mistakes (in a box of
// the button face's colour): the layout's blue and red on a light palette;
// on a dark one, where they would not read against what they stand on, the
// nearest blue and red that do; under a high-contrast look the palette's own
// link and text colours, as readable as the palette makes them.
struct TSignalColours {
    QColor link;
    QColor mistakes;
};
TSignalColours SignalColours(const QPalette& palette, bool highContrast);
