#pragma once

#include <QtGlobal>

// Watches the making of the application object, the step in which Qt opens
// the window system. Until finish(), what Qt and the libraries below it say
// (Qt's messages and whatever is written to stderr, such as libwayland's own
// lines) is held back. Should the window system fail to open, which Qt would
// answer with an abort and a core dump, the program ends with exit code 1 and
// one line that names the window system and gives the reasons it was told.
// finish() lets through what was held back, but Qt's reports on the window
// system platform, which only matter when it fails.
class TStartUpReport
{
public:
    TStartUpReport();
    ~TStartUpReport();
    TStartUpReport(const TStartUpReport&) = delete;
    TStartUpReport& operator=(const TStartUpReport&) = delete;

    void finish();
};
