#include "widgets/Accessibility.h"

#include "widgets/AccessibleEdits.h"
#include "widgets/Announcer.h"
#include "widgets/LinkLabel.h"
#include "widgets/ReadOnlyEdit.h"

#include <QAccessibleWidget>
#include <QComboBox>
#include <QFrame>

#if QT_CONFIG(accessibility)

namespace
{

// A link label: named by its caption, described by its hint, pressed as clicked.
class TAccessibleLink : public QAccessibleWidget
{
public:
    explicit TAccessibleLink(TLinkLabel* label) : QAccessibleWidget(label, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return link()->text();
        return QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override { return {pressAction()}; }

    void doAction(const QString& actionName) override
    {
        if (actionName == pressAction())
            link()->activate();
    }

    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    TLinkLabel* link() const { return static_cast<TLinkLabel*>(widget()); }
};

// The notification of a TAnnouncer, named by its message.
class TAccessibleAnnouncement : public QAccessibleWidget
{
public:
    explicit TAccessibleAnnouncement(TAnnouncement* note)
        : QAccessibleWidget(note, QAccessible::Notification)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<TAnnouncement*>(widget())->message();
        return QAccessibleWidget::text(t);
    }
};

} // namespace

QAccessibleInterface* WidgetsAccessibleFactory(const QString& className, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (!widget)
        return nullptr;
    if (className == QLatin1String("TLinkLabel"))
        return new TAccessibleLink(static_cast<TLinkLabel*>(widget));
    if (className == QLatin1String("TReadOnlyEdit"))
        return new TAccessibleReadOnlyEdit(static_cast<TReadOnlyEdit*>(widget));
    if (className == QLatin1String("QComboBox") && !static_cast<QComboBox*>(widget)->isEditable())
        return new TAccessibleDropDown(static_cast<QComboBox*>(widget));
    if (className == QLatin1String("TAnnouncer"))
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    if (className == QLatin1String("TAnnouncement"))
        return new TAccessibleAnnouncement(static_cast<TAnnouncement*>(widget));
    // A plain frame holds other controls: a panel (Qt calls it a frame, the
    // role of a window).
    if (className == QLatin1String("QFrame") && object->metaObject() == &QFrame::staticMetaObject)
        return new QAccessibleWidget(widget, QAccessible::Pane);
    // A window of its own (a main window, not a dialog, popup or tool tip,
    // whose classes Qt knows before this one) is a frame; Qt makes it a filler.
    if (className == QLatin1String("QWidget") && widget->windowType() == Qt::Window)
        return new QAccessibleWidget(widget, QAccessible::Window);
    return nullptr;
}

#endif // QT_CONFIG(accessibility)
