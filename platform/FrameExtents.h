#pragma once

#include <QMargins>

#include <optional>

class QWidget;

// The frame a window manager has put around `window`, as it says in the
// window's _NET_FRAME_EXTENTS; nothing before that (or without a window
// manager, or off X11).
std::optional<QMargins> FrameExtents(const QWidget* window);
