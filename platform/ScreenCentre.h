#pragma once

class QWidget;

// Centres the framed window `window` on its screen (the area a window manager
// leaves free): at once by what is known of its frame, and again once the
// window manager has put its frame around it (its size is known only then),
// so that the whole frame, not the client area, sits in the middle. Call it
// from the window's showEvent.
void CentreOnScreen(QWidget* window);
