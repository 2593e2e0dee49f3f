// Asks the shown top-level window of the given title to close, as its close button does (the
// window receives WM_CLOSE), and returns at once: 0 when such a window was found, 1 when none
// was. With "--procura" after the title it only looks: 0 when the window is there, 1 when not.
// For the tests that run the Windows build under wine. Hidden windows are passed over: the
// program's toolkit keeps windows of its own with the program's title, which a close does not
// reach (taskkill without /f would close those too).
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    const bool onlyLook = argc == 3 && lstrcmpW(argv[2], L"--procura") == 0;
    if (argc != 2 && !onlyLook)
        return 2;
    HWND window = nullptr;
    do {
        window = FindWindowExW(nullptr, window, nullptr, argv[1]);
    } while (window && !IsWindowVisible(window));
    if (onlyLook)
        return window ? 0 : 1;
    return window && PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
}
