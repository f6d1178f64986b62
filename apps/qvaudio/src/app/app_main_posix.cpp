#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_main.h"
#include "json_text.h"

namespace qva {

void tune_process_heap() {
    // glibc gives threads that meet on the heap arenas of their own, up to
    // eight per processor, and keeps each one with its free memory for the
    // life of the process. With a thread per request, every burst of load
    // left a few megabytes behind that way. Four arenas keep the requests'
    // allocations from queueing on one lock (a single arena cost about a
    // third of GET /api/state's rate at 64 connections) and hold the memory
    // after a burst near its idle figure.
    mallopt(M_ARENA_MAX, 4);
}

std::vector<std::string> process_arguments(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

std::uint32_t current_process_id() { return static_cast<std::uint32_t>(::getpid()); }

void write_stdout_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_stderr_line(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

bool process_is_admin() { return ::geteuid() == 0; }

std::optional<std::string> normal_start_refusal() {
    // Linux has no Windows audio and no Equalizer APO: only the simulation runs.
    return std::string("qvaudio en Linux solo funciona en modo demostración: ejecútalo con --demo "
                       "(por ejemplo: qvaudio --demo --no-window).");
}

AudioPlatformPtr make_system_platform(const std::filesystem::path&) { return nullptr; }

}  // namespace qva
