#pragma once

#include <cstdint>
#include <functional>

class QString;
class QUrl;
class QWidget;

// Answers of a Yes/No question. Closing the box from its title bar is Cancel,
// which callers treat like Yes: only an explicit No (or Esc) declines.
enum class TAnswer { Yes, No, Cancel };

// The operating-system services the windows use, passed in so that tests can
// hand in a fake clock, count beeps, see opened URLs and answer message boxes.
struct TPlatform {
    // Milliseconds since some fixed moment, wrapping at 2^32.
    std::function<std::uint32_t()> tickCount;
    // Blocks the calling thread.
    std::function<void(int ms)> sleep;
    // True when Num Lock is toggled on, or when that cannot be known.
    std::function<bool()> isNumLockOn;
    // The default system beep.
    std::function<void()> beep;
    // Opens a URL in the default browser; failures are ignored.
    std::function<void(const QUrl&)> openUrl;
    // A modal Yes/No question with Yes the default button. Once the program
    // is ending (ProgramEnd.h) the real one is not shown and answers Cancel;
    // so is the warning box, which then returns at once.
    std::function<TAnswer(QWidget* parent, const QString& caption, const QString& text,
                          bool questionIcon)>
        askYesNo;
    // A modal warning box with an OK button.
    std::function<void(QWidget* parent, const QString& caption, const QString& text)> warn;
};

// The real services of this desktop.
TPlatform SystemPlatform();
