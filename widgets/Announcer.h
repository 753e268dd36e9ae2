#pragma once

#include <QString>
#include <QWidget>

class TAnnouncement;

// News for a screen reader that the screen shows in a way it does not speak
// (the highlight that moves to the next digit in a box without the focus).
// On AT-SPI it is a status line holding one notification: each announce()
// shows the notification anew, with the message as its name, and a screen
// reader speaks a notification that appears (Orca speaks one in a status
// line by its name alone). It has no size and draws nothing.
class TAnnouncer : public QWidget
{
    Q_OBJECT

public:
    // `name` names the status line itself.
    TAnnouncer(const QString& name, QWidget* parent);

    // Tells `message`, even when it is the one told last.
    void announce(const QString& message);
    // Nothing left to tell: the notification goes.
    void clear();

private:
    TAnnouncement* FNote; // a child
};

// The notification inside a TAnnouncer: its accessible name is the message.
class TAnnouncement : public QWidget
{
    Q_OBJECT

public:
    explicit TAnnouncement(QWidget* parent);

    QString message() const { return FMessage; }
    void setMessage(const QString& message) { FMessage = message; }

private:
    QString FMessage;
};
