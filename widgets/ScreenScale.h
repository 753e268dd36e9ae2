#pragma once

#include <QObject>

// Keeps every fixed-size window (the main window, the dialog, the message
// boxes) at its size in device-independent pixels when it comes onto a screen
// of another scale. Qt alone leaves such a window at the number of device
// pixels it had, so on a screen of twice the scale half of it is cut off;
// here the window's size limits are given to the window system again in the
// new screen's pixels and the window is resized to them.
class TScreenScaleFollower : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Has `application` keep its fixed-size windows at their size on every screen.
void FollowScreenScale(QObject* application);
