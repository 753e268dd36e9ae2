#include "platform/FrameExtents.h"

#include <QWidget>
#include <QWindow>

// Windows draws the frame itself, so its size is known as soon as the native
// window exists: no frame comes later.
std::optional<QMargins> FrameExtents(const QWidget* window)
{
    if (!window->testAttribute(Qt::WA_WState_Created) || !window->windowHandle())
        return std::nullopt;
    return window->windowHandle()->frameMargins();
}

void WhenFramed(QWidget*, std::function<void(const QMargins&)>) {}
