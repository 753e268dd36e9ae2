#pragma once

#include <QStringList>

#include <memory>

// Sees every window that the X server maps from its making on, whoever owns
// it, with or without a window manager: the children of the root window (the
// frames, or the windows themselves where nobody frames them) through the
// root's substructure, and each new top-level window through its own
// structure, framed or not. Xlib stays in XMapWatch.cpp: its macros break the
// Qt headers.
class TMapWatch
{
public:
    TMapWatch();
    ~TMapWatch();
    TMapWatch(const TMapWatch&) = delete;
    TMapWatch& operator=(const TMapWatch&) = delete;

    // False when the X server could not be reached.
    bool watching() const;
    // The windows mapped since the watch was made, in order, one for each
    // map: by name (WM_NAME), or by id when they have none or were gone
    // before they could be read. Read it while the windows are there.
    QStringList mapped();

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
