#pragma once

class QWidget;

// Captions were laid out for Tahoma 8 pt; a fallback face is often wider.
// These grow a captioned control to its text (never below its laid-out size)
// so that nothing is clipped, keeping the edge it is anchored to.

// Grows to the right, but never past the parent's right edge minus `margin`:
// near that edge the control moves left instead, though not left of `minLeft`.
void FitCaptionRight(QWidget* control, int margin, int minLeft = 0);

// Grows to the left, keeping the right edge (a label placed left of its box).
void FitCaptionLeft(QWidget* control);
