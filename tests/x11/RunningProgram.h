#pragma once

#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QStringList>

// The real program, started by a test under its own X server and driven as a
// user drives it: xdotool keys and clicks, the X selections that a triple
// click fills, and screen grabs. Places are in the main window's client area.
class TRunningProgram
{
public:
    TRunningProgram() = default;
    ~TRunningProgram();
    TRunningProgram(const TRunningProgram&) = delete;
    TRunningProgram& operator=(const TRunningProgram&) = delete;

    // Starts the program (QUELVARIN_PROGRAM, a command line: the program
    // itself or, say, Wine and the program) and waits for its main window,
    // which then gets the X input focus. False when it did not appear. A
    // scale factor other than 1 is handed to Qt as QT_SCALE_FACTOR.
    bool start(const QStringList& arguments = {}, double scale = 1.0);
    void stop();
    // Whether the program ended (by itself) within the tests' bound.
    bool waitForExit();
    // The exit code of a program that has ended by itself; -1 after a crash.
    int exitCode() const;
    bool hasEnded() const { return FProcess.state() == QProcess::NotRunning; }
    qint64 processId() const { return FProcess.processId(); }

    QString window() const { return FWindow; }
    QRect windowGeometry() const; // the main window on the screen
    QRect geometryOf(const QString& window) const;

    void key(const QStringList& keys) const;
    void type(const QString& text) const;
    void click(QPoint place, int button = 1, int count = 1) const;
    void moveTo(QPoint screenPlace) const;

    // The text of the line edit at `place`: a triple click selects it all and
    // the program puts it into the PRIMARY selection, read back here. Read
    // through the program, the answer also tells that it has handled every
    // input sent before.
    QString readBox(QPoint place) const;
    QString primarySelection() const;
    // The same through the clipboard: a triple click and Ctrl+C, which every
    // platform's line edit understands (on Windows there is no selection).
    QString copyBox(QPoint place) const;

    // A visible window of the program other than the main window (a message
    // box or a menu), waited for; empty when none came.
    QString waitForOtherWindow(const QString& namePattern = QString()) const;
    bool isViewable(const QString& window) const;

    QImage grab(const QRect& onScreen) const;

private:
    QProcess FProcess;
    QString FWindow;
};

// Waits until a test whose digits have been seen is past its first second:
// one done within it has no speed (0 dpm), so no best and none of its boxes,
// and xdotool types fifty digits in less. Call it once the digits are read.
void WaitPastTheFirstSecond();
// Runs xdotool with `arguments`; its standard output.
QString Xdotool(const QStringList& arguments);
// Num Lock switched on or off through the X server, waited for.
bool SetNumLock(bool on);
// Takes the PRIMARY selection away from whoever holds it (XSelection.cpp:
// Xlib's macros stay out of the Qt sources).
void ClearPrimarySelection();
// Asks the X window `window` to close as a window manager's close box does
// (a WM_DELETE_WINDOW message).
void RequestClose(const QString& window);
