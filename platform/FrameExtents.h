#pragma once

#include <QMargins>

#include <functional>
#include <optional>

class QWidget;

// The frame a window manager has put around `window`, as it says in the
// window's _NET_FRAME_EXTENTS; nothing before that (or without a window
// manager, or off X11).
std::optional<QMargins> FrameExtents(const QWidget* window);

// Calls `then` with the frame once the window manager has framed `window`
// (told by the change of its frame extents, no polling), at most once and
// only within the next few seconds; never off X11.
void WhenFramed(QWidget* window, std::function<void(const QMargins&)> then);
