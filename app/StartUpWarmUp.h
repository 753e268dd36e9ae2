#pragma once

#include <QImage>
#include <QList>

#include <thread>

// Work of the start-up that needs no application object, done on a thread of
// its own while the application object opens the window system (which takes
// longer than both): fontconfig's configuration and font list, so that the
// windows' first text does not wait for them, and the pictures of the window
// icon. Where fontconfig is not Qt's font source (Windows), nothing runs
// ahead and the icon is read when it is asked for. The destructor waits for
// the thread.
class TStartUpWarmUp
{
public:
    TStartUpWarmUp();
    ~TStartUpWarmUp();
    TStartUpWarmUp(const TStartUpWarmUp&) = delete;
    TStartUpWarmUp& operator=(const TStartUpWarmUp&) = delete;

    // Waits for the thread; then the icon's pictures, read here if the thread
    // did not run. Once only.
    QList<QImage> TakeIconImages();

private:
    void Join();

    std::thread FThread;
    QList<QImage> FIconImages;
};
