/*
 * Beeps and opens URLs through Qt, dropping the result of openUrl.
 */
#include "platform/SystemShell.h"

#include <QApplication>
#include <QDesktopServices>
#include <QUrl>

void SystemBeep()
{
    QApplication::beep();
}

void ShellOpen(const QUrl& url)
{
    QDesktopServices::openUrl(url);
}
