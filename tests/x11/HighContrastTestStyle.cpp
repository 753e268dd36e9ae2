// A stand-in for a high-contrast style that a user installs and names
// (Adwaita-HighContrast, say): Fusion, with the boxes framed in pure magenta,
// so that a screenshot tells whether this style or the program's own drew them.
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QStylePlugin>

namespace
{

const QString Key = QStringLiteral("QuelvarinTest-HighContrast");

class TTestHighContrastStyle : public QProxyStyle
{
public:
    TTestHighContrastStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override
    {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element == PE_PanelLineEdit || element == PE_FrameLineEdit) {
            painter->save();
            painter->setPen(QPen(QColor(255, 0, 255), 2));
            painter->setBrush(Qt::NoBrush);
            painter->drawRect(QRectF(option->rect).adjusted(1, 1, -1, -1));
            painter->restore();
        }
    }
};

} // namespace

class TTestHighContrastStylePlugin : public QStylePlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "HighContrastTestStyle.json")

public:
    QStyle* create(const QString& key) override
    {
        return key.compare(Key, Qt::CaseInsensitive) == 0 ? new TTestHighContrastStyle : nullptr;
    }
};

#include "HighContrastTestStyle.moc"
