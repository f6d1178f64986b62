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
extern char** environ;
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

#ifdef _WIN32
// Starts `cmd` with this program's standard handles, and returns at once.
void start_inheriting(std::string cmd) {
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
}
#endif

// Starts this program again as "hang", inheriting the output pipes, and
// returns at once: the grandchild keeps the pipes open.
void leave_grandchild(const char* self) {
#ifdef _WIN32
    start_inheriting(std::string("\"") + self + "\" hang");
#else
    (void)self;
    if (fork() == 0) {
        sleep_long();
        _exit(0);
    }
#endif
}

// Writes the process id to `file` (through a temporary name, so that a
// reader never sees half of it).
void write_pid_file(const std::string& file) {
    {
        std::ofstream f(file + ".tmp");
        f << own_pid();
    }
    std::rename((file + ".tmp").c_str(), file.c_str());
}

// Leaves a grandchild that the run's ending does not reach, holding the
// output pipes and telling its process id in `pid_file`: on Linux one in a
// session of its own, out of the run's process group; on Windows one that
// only a job would end (the tests run this without one). Returns once the
// grandchild has told its id.
void leave_escaped_grandchild(const char* self, const std::string& pid_file) {
#ifdef _WIN32
    // The role of a stand-in comes from the environment: this one is named
    // on the command line.
    SetEnvironmentVariableA("QVCORE_CHILD_ROLE", nullptr);
    start_inheriting(std::string("\"") + self + "\" pidfile \"" + pid_file + "\"");
#else
    (void)self;
    if (fork() == 0) {
        setsid();
        write_pid_file(pid_file);
        sleep_long();
        _exit(0);
    }
#endif
    for (int i = 0; i < 3000 && !std::ifstream(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
    } else if (role == "dump-env") {
        // Its whole environment, one "NAME=value" line each, to the file
        // QVCORE_CHILD_OUT names (a stand-in started without pipes) or to
        // standard output.
        std::string text;
#ifdef _WIN32
        if (LPWCH block = GetEnvironmentStringsW()) {
            for (LPWCH p = block; *p; p += wcslen(p) + 1) {
                const int n = WideCharToMultiByte(CP_UTF8, 0, p, -1, nullptr, 0, nullptr, nullptr);
                std::string line(static_cast<std::size_t>(n > 0 ? n - 1 : 0), '\0');
                if (n > 1) WideCharToMultiByte(CP_UTF8, 0, p, -1, line.data(), n, nullptr, nullptr);
                text += line + "\n";
            }
            FreeEnvironmentStringsW(block);
        }
#else
        for (char** e = environ; e && *e; ++e) text += std::string(*e) + "\n";
#endif
        const char* out = std::getenv("QVCORE_CHILD_OUT");
        if (out && *out) {
            std::ofstream(std::string(out) + ".tmp", std::ios::binary) << text;
            std::rename((std::string(out) + ".tmp").c_str(), out);
        } else {
            put(stdout, text.c_str());
        }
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
        write_pid_file(argv[2]);
        sleep_long();
    } else if ((role == "escaped-grandchild" || role == "escaped-grandchild-hang") && argc > 2) {
        // Leaves a grandchild holding the pipes, then ends or hangs.
        leave_escaped_grandchild(argv[0], argv[2]);
        put(stdout, "parent");
        if (role == "escaped-grandchild-hang") sleep_long();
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
