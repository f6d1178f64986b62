// Answers the message boxes of a program under test as a user would:
//   qva_test_answer_box CAPTION TEXTS_FILE BUTTON [BUTTON ...]
// For each BUTTON (a dialog result such as 6 for Yes or 1 for OK), in order:
// waits for a top-level message box with the exact CAPTION, appends its text
// (UTF-8, then a line "----") to TEXTS_FILE, presses the button and waits for
// the box to close. Exits 1 when a box does not come or does not close within
// a minute, so that a test never hangs on a dialog nobody answers.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

struct Search {
    const wchar_t* caption;
    HWND found = nullptr;
};

BOOL CALLBACK match_box(HWND w, LPARAM p) {
    auto* s = reinterpret_cast<Search*>(p);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (std::wstring(cls) != L"#32770" || !IsWindowVisible(w)) return TRUE;
    wchar_t title[256] = {};
    GetWindowTextW(w, title, 256);
    if (std::wstring(title) != s->caption) return TRUE;
    s->found = w;
    return FALSE;
}

// The message is the longest static text of the box (the icon is a static
// without text).
BOOL CALLBACK longest_static(HWND w, LPARAM p) {
    auto* best = reinterpret_cast<std::wstring*>(p);
    wchar_t cls[16] = {};
    GetClassNameW(w, cls, 16);
    if (_wcsicmp(cls, L"Static") != 0) return TRUE;
    int n = GetWindowTextLengthW(w);
    if (n <= 0) return TRUE;
    std::wstring t(static_cast<size_t>(n) + 1, L'\0');
    t.resize(static_cast<size_t>(GetWindowTextW(w, t.data(), n + 1)));
    if (t.size() > best->size()) *best = t;
    return TRUE;
}

std::string utf8(const std::wstring& w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: qva_test_answer_box CAPTION TEXTS_FILE BUTTON [BUTTON ...]\n");
        return 2;
    }
    for (int i = 3; i < argc; ++i) {
        const int button = _wtoi(argv[i]);
        Search s{argv[1]};
        for (int t = 0; t < 600 && !s.found; ++t) {
            EnumWindows(match_box, reinterpret_cast<LPARAM>(&s));
            if (!s.found) Sleep(100);
        }
        if (!s.found) {
            std::fprintf(stderr, "qva_test_answer_box: box %d did not come\n", i - 2);
            return 1;
        }
        std::wstring text;
        EnumChildWindows(s.found, longest_static, reinterpret_cast<LPARAM>(&text));
        if (FILE* f = _wfopen(argv[2], L"ab")) {
            std::string u = utf8(text) + "\n----\n";
            std::fwrite(u.data(), 1, u.size(), f);
            std::fclose(f);
        }
        PostMessageW(s.found, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        int t = 0;
        while (IsWindow(s.found) && t++ < 600) Sleep(100);
        if (IsWindow(s.found)) {
            std::fprintf(stderr, "qva_test_answer_box: box %d did not close\n", i - 2);
            return 1;
        }
    }
    return 0;
}
