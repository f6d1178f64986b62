// Child program of the process-runner tests: its first argument names what
// it does, so that the tests see real pipes, exit codes and argument lists.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

void put(FILE* f, const char* bytes) {
    std::fwrite(bytes, 1, std::strlen(bytes), f);
    std::fflush(f);
}

void sleep_long() { std::this_thread::sleep_for(std::chrono::seconds(60)); }

// Starts this program again as "hang", inheriting the output pipes, and
// returns at once: the grandchild keeps the pipes open.
void leave_grandchild(const char* self) {
#ifdef _WIN32
    std::string cmd = std::string("\"") + self + "\" hang";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi)) {
        CloseHandle(pi.hThread);
        CloseHandle(pi.hProcess);
    }
#else
    (void)self;
    if (fork() == 0) {
        sleep_long();
        _exit(0);
    }
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    // The bytes the tests expect, without line-end translation.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    std::string role = argc > 1 ? argv[1] : "";
    if (role == "utf8") put(stdout, "a\xC3\xB1o \xE2\x82\xAC\n");
    else if (role == "oem") put(stdout, "caf\x82 \xA4");        // cp437: é ñ
    else if (role == "both") {
        put(stderr, "err");
        put(stdout, "out");
        return 7;
    } else if (role == "err") {
        put(stderr, "solo error");
    } else if (role == "hang") {
        put(stdout, "started");
        sleep_long();
    } else if (role == "grandchild") {
        put(stdout, "parent");
        leave_grandchild(argv[0]);
        return 0;
    } else if (role == "args") {
        // One line per argument, each byte in hexadecimal, so that blanks,
        // quotes and line breaks inside arguments stay visible.
        for (int i = 2; i < argc; ++i) {
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(argv[i]); *p; ++p)
                std::printf("%02x", *p);
            std::printf("\n");
        }
        std::fflush(stdout);
    } else if (role == "touch" && argc > 2) {
        std::ofstream(argv[2]) << "ok";
    } else {
        return 3;
    }
    return 0;
}
