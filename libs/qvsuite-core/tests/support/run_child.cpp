// Child program of the process-runner tests: its first argument names what
// it does, so that the tests see real pipes, exit codes and argument lists,
// and a program that quits in the middle of a run.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "process_run.h"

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

unsigned long own_pid() {
#ifdef _WIN32
    return GetCurrentProcessId();
#else
    return static_cast<unsigned long>(getpid());
#endif
}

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
    // Standing in for a system tool, whose arguments are the tool's own, the
    // role comes from the environment.
    const char* forced = std::getenv("QVCORE_CHILD_ROLE");
    std::string role = forced && *forced ? forced : argc > 1 ? argv[1] : "";
    if (role == "utf8") put(stdout, "a\xC3\xB1o \xE2\x82\xAC\n");
    else if (role == "oem") put(stdout, "caf\x82 \xA4");        // cp437: é ñ
    else if (role == "both") {
        put(stderr, "err");
        put(stdout, "out");
        return 7;
    } else if (role == "err") {
        put(stderr, "solo error");
    } else if (role == "print-env") {
        // The value of the variable QVCORE_CHILD_ENV names, as this child got it.
        const char* name = std::getenv("QVCORE_CHILD_ENV");
        const char* value = name ? std::getenv(name) : nullptr;
        put(stdout, value ? value : "(unset)");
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
    } else if (role == "pidfile" && argc > 2) {
        // Tells its process id, then hangs.
        {
            std::ofstream f(std::string(argv[2]) + ".tmp");
            f << own_pid();
        }
        std::rename((std::string(argv[2]) + ".tmp").c_str(), argv[2]);
        sleep_long();
    } else if (role == "runner" && argc > 2) {
        // A program that quits while one of its runs goes on: this program
        // again as "pidfile", under the time limit; it ends as the quit
        // sequence ends the product, once the run has started.
        std::thread([self = std::string(argv[0]), file = std::string(argv[2])] {
            (void)run_with_timeout(self, {"pidfile", file}, std::chrono::seconds(120));
        }).detach();
        for (int i = 0; i < 3000 && !std::ifstream(argv[2]); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        end_running_programs();
        std::_Exit(0);
    } else {
        return 3;
    }
    return 0;
}
