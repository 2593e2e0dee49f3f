// A top-level window of the given title that does not close, for the installer's tests under
// wine: with "recusa" its window refuses WM_CLOSE, as a program busy with its own work may;
// with "travada" its thread never takes a message again, as a hung program's. It runs until it
// is ended from outside. The tests run it under the tool's program name, since the installer
// ends only a process of that name.
#include <windows.h>

namespace {

LRESULT CALLBACK refusingWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE)
        return 0; // not closed
    return DefWindowProcW(window, message, wParam, lParam);
}

} // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 3)
        return 2;
    const bool hung = lstrcmpW(argv[2], L"travada") == 0;
    if (!hung && lstrcmpW(argv[2], L"recusa") != 0)
        return 2;
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = refusingWindow;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"VakHungWindow";
    if (!RegisterClassW(&windowClass))
        return 1;
    HWND window =
        CreateWindowExW(0, windowClass.lpszClassName, argv[1], WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                        CW_USEDEFAULT, 320, 200, nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOW);
    if (hung) {
        for (;;)
            Sleep(INFINITE);
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return 0;
}
