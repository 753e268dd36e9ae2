#include "widgets/ScreenScale.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

bool TScreenScaleFollower::eventFilter(QObject* watched, QEvent* event)
{
    // Sent to a widget and each of its children when its window changed
    // screens, before Qt resizes the widget to what the native window now
    // measures in the new screen's pixels.
    if (event->type() != QEvent::ScreenChangeInternal || !watched->isWidgetType())
        return false;
    auto* widget = static_cast<QWidget*>(watched);
    QWindow* native = widget->isWindow() ? widget->windowHandle() : nullptr;
    const QSize size = widget->minimumSize();
    if (!native || size.isEmpty() || size != widget->maximumSize())
        return false;
    // The limits the window system holds were given in the old screen's
    // pixels; a window manager would refuse the new size against them. Qt
    // passes them on only when they change, so they change twice.
    native->setMinimumSize(QSize(0, 0));
    native->setMaximumSize(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    native->setMinimumSize(size);
    native->setMaximumSize(size);
    native->resize(size);
    return false;
}

void FollowScreenScale(QObject* application)
{
    application->installEventFilter(new TScreenScaleFollower(application));
}
