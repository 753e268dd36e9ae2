#pragma once

class QUrl;

// The desktop's default beep.
void SystemBeep();

// Opens `url` in the user's default web browser; a failure is ignored.
void ShellOpen(const QUrl& url);
