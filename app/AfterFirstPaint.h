#pragma once

#include <functional>

class QWidget;

// Runs `then` once, in the turn of the event loop after `window` was first
// painted (its pixels already sent to the window system): for the start-up's
// work that the first picture does not need.
void AfterFirstPaint(QWidget* window, std::function<void()> then);

// Hands the heap's free pages back to the system: the start-up's passing
// allocations (the font configuration, the window system's replies, the
// layout's scratch) leave many behind the few that live on.
void ReleaseFreeHeap();
