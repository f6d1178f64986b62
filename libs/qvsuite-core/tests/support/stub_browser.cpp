// A stand-in browser for the UI-window test under Wine: appends its
// arguments (one line each, after a "launch" line) to the file named by
// QV_STUB_BROWSER_LOG and shows a top-level window of the browser's class
// whose title is the page's, until it is closed or ended.
#include <windows.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (const char* log = std::getenv("QV_STUB_BROWSER_LOG")) {
        if (FILE* f = std::fopen(log, "ab")) {
            std::fputs("launch\n", f);
            for (int i = 1; i < argc; ++i) {
                std::fputs(argv[i], f);
                std::fputs("\n", f);
            }
            std::fclose(f);
        }
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
        if (m == WM_DESTROY) PostQuitMessage(0);
        return DefWindowProcW(h, m, w, l);
    };
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"Chrome_WidgetWin_1";
    RegisterClassW(&wc);
    HWND hwnd = CreateWindowW(L"Chrome_WidgetWin_1", L"QV Audio", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                              nullptr, wc.hInstance, nullptr);
    if (!hwnd) return 2;
    ShowWindow(hwnd, SW_SHOWNORMAL);
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
