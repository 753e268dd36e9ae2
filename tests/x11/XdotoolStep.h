#pragma once

#include <QProcess>
#include <QStringList>
#include <QTest>

// One xdotool step of a test; the test fails where the step does.
inline void Xdotool(const QStringList& arguments)
{
    QProcess xdotool;
    xdotool.start("xdotool", arguments);
    QVERIFY(xdotool.waitForFinished(30000));
    QCOMPARE(xdotool.exitCode(), 0);
}
