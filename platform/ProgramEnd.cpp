#include "platform/ProgramEnd.h"

#include <QApplication>
#include <QWidget>

namespace
{

bool Ending = false;

} // namespace

void RequestProgramEnd()
{
    Ending = true;
    // Closing a modal window takes it off Qt's stack of them, so the next one
    // out becomes the active one.
    while (QWidget* box = QApplication::activeModalWidget()) {
        box->close();
        if (box->isVisible())
            break;
    }
}

bool ProgramEnding()
{
    return Ending;
}

void ResetProgramEnd()
{
    Ending = false;
}
