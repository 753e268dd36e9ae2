#pragma once

#include <QImage>
#include <QList>

class QIcon;

// The pictures of the program's window icon, each size drawn for itself.
// Reading them needs no application object and may run on any thread.
QList<QImage> ReadWindowIconImages();

// The icon made of those pictures (on the GUI thread, where pixmaps live).
QIcon WindowIconFrom(const QList<QImage>& images);
