#pragma once

// Whether the user has switched the system's high-contrast colours on
// (Windows' high-contrast themes). Elsewhere a high-contrast look comes as a
// style or a palette, which the windows see for themselves.
bool SystemHighContrast();
