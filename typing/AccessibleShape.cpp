/*
 * Supplies Qt's accessibility layer with an interface for TShape whose name is built anew on each
 * query, so it reflects the lit state at that moment.
 */
#include "typing/AccessibleShape.h"

#include "typing/TShape.h"

#include <QAccessibleWidget>

#if QT_CONFIG(accessibility)

namespace
{

class TAccessibleShape : public QAccessibleWidget
{
public:
    explicit TAccessibleShape(TShape* shape) : QAccessibleWidget(shape, QAccessible::Graphic) {}

    QString text(QAccessible::Text t) const override
    {
        const QString text = QAccessibleWidget::text(t);
        if (t != QAccessible::Name)
            return text;
        // The constructor accepts only a TShape, which is what makes this downcast of widget()
        // valid.
        return text + (static_cast<TShape*>(widget())->isLit() ? QStringLiteral(", lit")
                                                               : QStringLiteral(", not lit"));
    }
};

} // namespace

QAccessibleInterface* ShapeAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TShape"))
        return new TAccessibleShape(static_cast<TShape*>(object));
    // Null lets Qt try other factories and base class names, so other widgets keep their usual
    // interfaces.
    return nullptr;
}

#endif // QT_CONFIG(accessibility)
