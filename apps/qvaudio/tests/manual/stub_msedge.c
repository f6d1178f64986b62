/* Stands in for msedge.exe under Wine. Writes its arguments, one per line,
   to "args.txt" beside itself, then acts as "mode.txt" beside itself says:
   "pdf N" writes N bytes to the --print-to-pdf= path and ends with 0,
   "hang" never ends, anything else ends with 3 and writes nothing. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

static void beside_me(wchar_t* out, const wchar_t* name) {
    GetModuleFileNameW(NULL, out, MAX_PATH);
    wchar_t* slash = wcsrchr(out, L'\\');
    if (slash) slash[1] = 0;
    wcscat(out, name);
}

int wmain(int argc, wchar_t** argv) {
    wchar_t path[MAX_PATH * 2];
    beside_me(path, L"args.txt");
    FILE* log = _wfopen(path, L"wb");
    const wchar_t* target = NULL;
    for (int i = 1; i < argc; ++i) {
        char utf8[4096];
        int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, utf8, sizeof utf8, NULL, NULL);
        if (log && n > 0) fprintf(log, "%s\n", utf8);
        if (wcsncmp(argv[i], L"--print-to-pdf=", 15) == 0) target = argv[i] + 15;
    }
    if (log) fclose(log);
    beside_me(path, L"mode.txt");
    char mode[64] = {0};
    FILE* m = _wfopen(path, L"rb");
    if (m) {
        fread(mode, 1, sizeof mode - 1, m);
        fclose(m);
    }
    if (strncmp(mode, "hang", 4) == 0) {
        for (;;) Sleep(1000);
    }
    if (strncmp(mode, "pdf ", 4) == 0 && target) {
        long size = atol(mode + 4);
        FILE* f = _wfopen(target, L"wb");
        if (!f) return 4;
        for (long k = 0; k < size; ++k) fputc('%', f);
        fclose(f);
        return 0;
    }
    return 3;
}
