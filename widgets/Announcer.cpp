#include "widgets/Announcer.h"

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
    // Hidden and shown again, so that a message told twice running is
    // spoken twice: screen readers speak a notification as it appears.
    FNote->hide();
    FNote->setMessage(message);
    FNote->show();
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
