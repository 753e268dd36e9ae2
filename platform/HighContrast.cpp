/*
 * Queries Windows afresh on each call; other builds always answer false.
 */
#include "platform/HighContrast.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>

bool SystemHighContrast()
{
    HIGHCONTRASTW state{};
    // Windows requires this size beforehand; a failed query counts as off.
    state.cbSize = sizeof(state);
    return SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(state), &state, 0) &&
           (state.dwFlags & HCF_HIGHCONTRASTON);
}
#else
bool SystemHighContrast()
{
    return false;
}
#endif
