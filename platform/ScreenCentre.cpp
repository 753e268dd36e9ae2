#include "platform/ScreenCentre.h"

#include "platform/FrameExtents.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace
{

QRect FreeArea(const QWidget* window)
{
    QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

// The place of a client area of `size` that puts the frame `margins` around it
// in the middle.
void Centre(QWidget* window, QSize size, const QMargins& margins)
{
    QRect outer(QPoint(), size.grownBy(margins));
    outer.moveCenter(FreeArea(window).center());
    const QRect client(outer.topLeft() + QPoint(margins.left(), margins.top()), size);
    if (window->geometry() != client)
        window->setGeometry(client);
}

} // namespace

void CentreOnScreen(QWidget* window)
{
    // By what is known now; the frame comes once the window is mapped and the
    // window manager has taken it, and says so in the window's frame extents
    // (Qt's own idea of the frame may lag behind). It is centred again then.
    // The size is the one laid out now: while the window manager takes the
    // window, Qt may report a passing one.
    const QSize size = window->size();
    Centre(window, size, FrameExtents(window).value_or(QMargins()));
    WhenFramed(window, [window, size](const QMargins& margins) { Centre(window, size, margins); });
}
