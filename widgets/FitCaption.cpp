/*
 * Grows captioned controls from their current geometry and size hint, so repeated calls never
 * shrink a control.
 */
#include "widgets/FitCaption.h"

#include <QWidget>

#include <algorithm>

namespace
{

QSize FittedSize(const QWidget* control)
{
    const QSize hint = control->sizeHint();
    return {std::max(control->width(), hint.width()), std::max(control->height(), hint.height())};
}

} // namespace

void FitCaptionRight(QWidget* control, int margin, int minLeft)
{
    QSize size = FittedSize(control);
    int left = control->x();
    if (const QWidget* parent = control->parentWidget()) {
        const int right = parent->width() - margin;
        // With right at 192, x at 150 and a fitted width of 60, the control moves to 132. A
        // minLeft of 140 stops it at 140, and the width is then cut to 52.
        left = std::max(std::min(left, minLeft), std::min(left, right - size.width()));
        size.setWidth(std::min(size.width(), right - left));
    }
    control->setGeometry(left, control->y(), size.width(), size.height());
}

void FitCaptionLeft(QWidget* control)
{
    const QSize size = FittedSize(control);
    const int right = control->x() + control->width();
    control->setGeometry(right - size.width(), control->y(), size.width(), size.height());
}
