#pragma once

#include "platform/Platform.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

// Operating-system services under the test's control: a settable clock,
// counted beeps, recorded URLs and boxes, scripted answers.
struct TFakePlatform {
    std::uint32_t tick = 1000;
    bool numLockOn = true;
    int beeps = 0;
    std::vector<int> sleeps;
    std::function<void()> duringSleep; // runs inside every sleep
    std::vector<QUrl> opened;
    QStringList questions;
    std::deque<TAnswer> answers; // then defaultAnswer
    TAnswer defaultAnswer = TAnswer::Yes;
    QStringList warnings;

    // The speeds offered for the highscores, read from the questions asked.
    QList<int> offers() const
    {
        QList<int> speeds;
        for (const QString& question : questions) {
            if (question.startsWith("Do you want to submit your speed ("))
                speeds << question.section('(', 1).section(' ', 0, 0).toInt();
        }
        return speeds;
    }

    TPlatform platform()
    {
        TPlatform p;
        p.tickCount = [this] { return tick; };
        p.sleep = [this](int ms) {
            sleeps.push_back(ms);
            if (duringSleep)
                duringSleep();
        };
        p.isNumLockOn = [this] { return numLockOn; };
        p.beep = [this] { ++beeps; };
        p.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        p.askYesNo = [this](QWidget*, const QString&, const QString& text, bool) {
            questions << text;
            if (answers.empty())
                return defaultAnswer;
            const TAnswer answer = answers.front();
            answers.pop_front();
            return answer;
        };
        p.warn = [this](QWidget*, const QString&, const QString& text) { warnings << text; };
        return p;
    }
};
