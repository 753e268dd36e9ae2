#pragma once

#include <QLockFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// Orca, the screen reader, run for a test with a debug log of its own, from
// which the lines it spoke are read back. Orca allows one Orca per user on the
// machine (it asks pgrep): the runs of the tests that use this take turns
// through a lock file, whichever build they come from.
class TOrca
{
public:
    enum class TStart { Started, NotInstalled, AnotherOrcaRuns, Failed };

    TOrca();
    ~TOrca();
    TOrca(const TOrca&) = delete;
    TOrca& operator=(const TOrca&) = delete;

    // Starts Orca and waits until it has said that it is on.
    TStart start();
    // What it spoke so far, in order: "Screen reader on.", "7." ...
    QStringList spoken() const;
    // The end of its log, to show when it did not start.
    QString logTail() const;

private:
    QString log() const { return FHome.filePath("orca.log"); }

    QTemporaryDir FHome; // its settings and its log
    QLockFile FTurn;
    QProcess FReader;
};
