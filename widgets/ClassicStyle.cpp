#include "widgets/ClassicStyle.h"

#include <QPainter>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

TClassicStyle::TClassicStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

int TClassicStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                               const QWidget* widget) const
{
    if (metric == PM_CheckBoxLabelSpacing)
        return 3;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void TClassicStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const
{
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !group) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // The title sits on the frame's top line, which is broken behind it.
    const QFontMetrics& metrics = group->fontMetrics;
    const QRect title(7, 0, metrics.horizontalAdvance(group->text) + 4, metrics.height());
    const QRect frame = group->rect.adjusted(0, metrics.height() / 2, -1, -1);
    painter->save();
    painter->setClipRegion(QRegion(group->rect).subtracted(title));
    painter->setPen(group->palette.color(QPalette::Mid));
    painter->drawRect(frame);
    painter->restore();
    drawItemText(painter, title, Qt::AlignCenter | Qt::TextShowMnemonic, group->palette,
                 group->state & State_Enabled, group->text, QPalette::WindowText);
}

void TClassicStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const
{
    if (element == PE_PanelLineEdit || element == PE_FrameLineEdit) {
        const QRect box = option->rect.adjusted(0, 0, -1, -1);
        painter->save();
        if (element == PE_PanelLineEdit)
            painter->fillRect(option->rect, option->palette.base());
        painter->setPen(option->palette.color(QPalette::Mid));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(box);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void TClassicStyle::applyTo(QWidget* window)
{
    window->setStyle(this);
    for (QWidget* child : window->findChildren<QWidget*>())
        child->setStyle(this);
}
