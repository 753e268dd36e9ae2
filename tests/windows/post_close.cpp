// post_close TITLE: asks the top-level window captioned TITLE to close with
// WM_CLOSE, as Task Manager's "End task" or another program does. Unlike the
// close box, this reaches a window that a modal box has disabled. Exits 1
// when there is no such window.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    HWND window = FindWindowA(nullptr, argv[1]);
    return window && PostMessageA(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
