#include "widgets/ClassicStyle.h"

#include "platform/HighContrast.h"
#include "widgets/Contrast.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QChildEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace
{

// A one-pixel frame just inside `rect`, whole at any scale. A pen of one
// logical pixel at 125 % or 150 % falls between device pixels and loses an
// edge; here each edge is a run of whole device pixels, chosen by the same
// rule that decides which pixels a fill of `rect` covers, so the frame lies on
// the outermost pixels of the area the box paints. Its width scales with the
// screen (one pixel at 96 dpi, two at 200 %).
void DrawFrame(QPainter* painter, const QRect& rect, const QColor& color)
{
    const QTransform toDevice = painter->deviceTransform();
    const QRectF area = toDevice.mapRect(QRectF(rect));
    const auto firstPixel = [](qreal edge) { return static_cast<int>(std::ceil(edge - 0.5)); };
    const int left = firstPixel(area.left());
    const int top = firstPixel(area.top());
    const int right = firstPixel(area.right()); // one past the last pixel
    const int bottom = firstPixel(area.bottom());
    const int line = std::max(1, qRound(toDevice.m11()));
    const QTransform toLogical = toDevice.inverted();
    const auto fill = [&](int x, int y, int width, int height) {
        painter->fillRect(toLogical.mapRect(QRectF(x, y, width, height)), color);
    };
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    fill(left, top, right - left, line);
    fill(left, bottom - line, right - left, line);
    fill(left, top, line, bottom - top);
    fill(right - line, top, line, bottom - top);
    painter->restore();
}

} // namespace

TClassicStyle::TClassicStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int TClassicStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const
{
    if (metric == PM_CheckBoxLabelSpacing)
        return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void TClassicStyle::drawControl(ControlElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const
{
    QProxyStyle::drawControl(element, option, painter, widget);
    // A push button with the focus shows a dotted rectangle inside it; the
    // default button's outline alone looks the same with or without the focus.
    if (element == CE_PushButton && (option->state & State_HasFocus)) {
        painter->save();
        painter->setPen(QPen(option->palette.color(QPalette::WindowText), 0, Qt::DotLine));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(4, 4, -5, -5));
        painter->restore();
    }
}

void TClassicStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const
{
    if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option);
        control == CC_ComboBox && combo && (combo->state & State_HasFocus)) {
        // A drop-down list shows that it has the focus even when it got it
        // from the window opening rather than from a key (Fusion shows it
        // only after a key moved the focus).
        QStyleOptionComboBox shown = *combo;
        shown.state |= State_KeyboardFocusChange;
        QProxyStyle::drawComplexControl(control, &shown, painter, widget);
        return;
    }
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !group) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The title sits on the frame's top line, which is broken behind it.
    const QFontMetrics& metrics = group->fontMetrics;
    const QRect title(7, 0, metrics.horizontalAdvance(group->text) + 4, metrics.height());
    const QRect frame = group->rect.adjusted(0, metrics.height() / 2, 0, 0);
    painter->save();
    painter->setClipRegion(QRegion(group->rect).subtracted(title));
    DrawFrame(painter, frame, FrameColour(group->palette));
    painter->restore();
    drawItemText(painter, title, Qt::AlignCenter | Qt::TextShowMnemonic, group->palette,
                 group->state & State_Enabled, group->text, QPalette::WindowText);
}

void TClassicStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const
{
    if (element == PE_PanelLineEdit || element == PE_FrameLineEdit) {
        if (element == PE_PanelLineEdit)
            painter->fillRect(option->rect, option->palette.base());
        DrawFrame(painter, option->rect, FrameColour(option->palette));
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // Fusion outlines a check box in a shade of the window colour, which is
    // gone where the palette's shades are (black on black): then the frame
    // follows the text colour, as the other frames do.
    if (element == PE_IndicatorCheckBox &&
        FrameColour(option->palette) != option->palette.color(QPalette::Mid))
        DrawFrame(painter, option->rect, FrameColour(option->palette));
}

void TClassicStyle::polish(QWidget* widget)
{
    QProxyStyle::polish(widget);
    // An edit box paints every pixel of itself (its panel is filled with the
    // base colour above), so what lies beneath need not be painted first: a
    // typed digit or a refreshed figure repaints the box alone, not the
    // group box and the window behind it as well.
    if (qobject_cast<QLineEdit*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent);
}

void TClassicStyle::unpolish(QWidget* widget)
{
    if (qobject_cast<QLineEdit*>(widget))
        widget->setAttribute(Qt::WA_OpaquePaintEvent, false);
    QProxyStyle::unpolish(widget);
}

bool TClassicStyle::userChoseHighContrast()
{
    return SystemHighContrast() || IsHighContrastStyle(QApplication::style()->name());
}

void TClassicStyle::applyTo(QWidget* window)
{
    // A high-contrast look the user chose is kept as it is.
    if (userChoseHighContrast())
        return;
    window->setStyle(this);
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if (auto* box = qobject_cast<QComboBox*>(child))
            applyToComboBox(box);
        else
            child->setStyle(this);
    }
}

void TClassicStyle::applyToComboBox(QComboBox* box)
{
    box->installEventFilter(this);
    // Once polished (shown) or with its popup made, it hears of the change.
    if (box->testAttribute(Qt::WA_WState_Polished) || box->findChild<QAbstractItemView*>()) {
        box->setStyle(this);
        return;
    }
    // A drop-down list makes its popup list as soon as it hears of a change
    // of style: a list view, its frame and scroll bars, close to a megabyte
    // of the start-up's memory, for a popup that may never open. Before the
    // box is first shown nothing depends on what it would do then: the
    // popup's parts are given the style as they are made (below), and the
    // box has no size computed yet nor a layout to tell.
    FQuietBox = box;
    box->setStyle(this);
    FQuietBox = nullptr;
}

void TClassicStyle::applyToTree(QWidget* widget)
{
    widget->setStyle(this);
    for (QWidget* child : widget->findChildren<QWidget*>())
        child->setStyle(this);
}

bool TClassicStyle::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::StyleChange && watched == FQuietBox)
        return true;
    // The popup of a drop-down list that was made after the list got this
    // style: its parts are polished as it is first shown, before it maps.
    if (event->type() == QEvent::ChildPolished) {
        auto* box = qobject_cast<QComboBox*>(watched);
        auto* child = qobject_cast<QWidget*>(static_cast<QChildEvent*>(event)->child());
        if (box && child && child->isWindow() && box->style() == this && child->style() != this)
            applyToTree(child);
    }
    return QProxyStyle::eventFilter(watched, event);
}
