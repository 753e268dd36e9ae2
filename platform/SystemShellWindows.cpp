// windows.h keeps its macros to this file.
#include "platform/SystemShell.h"

#include <QUrl>

#include <string>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>

void SystemBeep()
{
    MessageBeep(0);
}

void ShellOpen(const QUrl& url)
{
    // The shell's "open" verb: the default browser for an http URL. What it
    // answers is not looked at.
    const std::wstring target = url.toString(QUrl::FullyEncoded).toStdWString();
    ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOW);
}
