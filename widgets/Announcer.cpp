#include "widgets/Announcer.h"

#include <QAccessible>

TAnnouncer::TAnnouncer(const QString& name, QWidget* parent)
    : QWidget(parent), FNote(new TAnnouncement(this))
{
    setAccessibleName(name);
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    FNote->hide();
}

void TAnnouncer::announce(const QString& message)
{
    FNote->setMessage(message);
#if QT_CONFIG(accessibility)
    // Hidden and shown again, so that a message told twice running is
    // spoken twice: screen readers speak a notification as it appears. Only
    // for a screen reader: a child shown and hidden at every digit costs the
    // window tens of microseconds a key, several times what judging it does.
    if (QAccessible::isActive()) {
        FNote->hide();
        FNote->show();
    }
#endif
}

void TAnnouncer::clear()
{
    FNote->hide();
    FNote->setMessage(QString());
}

TAnnouncement::TAnnouncement(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
}
