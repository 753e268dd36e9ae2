#pragma once

#include <QFont>

// The windows' face at a pixel height: Tahoma where it is installed, else the
// desktop's sans-serif face at the same size.
QFont PixelFont(int pixels);
