// CPU cost of the push-to-talk loop and the microphone meter thread: runs
// both for a while (10 s by default) and prints the process's CPU time as a
// percentage of one core, phase by phase. Goal: under 1 % each.
//
//   qva_input_cpu_bench [seconds] [capture endpoint id]
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "core_audio_com_win.h"
#include "cpu_time_win.h"
#include "mic_meter.h"
#include "ptt.h"

namespace {

using qvbench::cpu_seconds;
using qvbench::thread_seconds;

// Wraps a thread starter so the started thread's handle is kept: the
// thread's own CPU time, apart from Wine's audio threads in this process.
template <class Starter>
auto keep_handle(Starter start, std::atomic<HANDLE>& slot) {
    return [start, &slot](std::function<void()> body) {
        return start([&slot, body = std::move(body)] {
            HANDLE self = nullptr;
            DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
            slot = self;
            body();
        });
    };
}

std::atomic<HANDLE> g_ptt_thread{nullptr};
std::atomic<HANDLE> g_meter_thread{nullptr};

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::string endpoint = argc > 2 ? argv[2] : "";
    if (endpoint.empty()) {
        qva::ensure_com_initialized();
        auto en = qva::create_device_enumerator();
        if (en.ok()) {
            auto id = qva::default_endpoint_id(en.value->get(), eCapture, eConsole);
            if (id.ok()) endpoint = *id.value;
        }
    }

    // Three phases of the same length: nothing (the cost of this loop), the
    // push-to-talk loop, then the push-to-talk loop and the meter.
    auto phase = [&](const char* name, auto&& step) {
        const double cpu0 = cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
            step();
            // The page polls the meter a few times a second.
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double cpu = cpu_seconds() - cpu0;
        std::printf("%-10s cpu %.3f s over %.1f s = %.2f %% of one core\n", name, cpu, wall, 100.0 * cpu / wall);
        return 100.0 * cpu / wall;
    };

    const double idle = phase("idle", [] {});
    auto ptt_env = qva::default_ptt_env();
    ptt_env.start_thread = keep_handle(ptt_env.start_thread, g_ptt_thread);
    qva::PttSlot ptt(ptt_env);
    auto changes = std::make_shared<const std::function<void(bool)>>([](bool) {});
    qva::set_ptt_key_in(ptt, "f13", changes);
    const double with_ptt = phase("ptt", [] {});
    const double ptt_own0 = thread_seconds(g_ptt_thread);
    auto meter_env = qva::default_meter_env();
    meter_env.start_thread = keep_handle(meter_env.start_thread, g_meter_thread);
    auto meter = qva::make_mic_meter_state(meter_env);
    qva::MicLevelReading last;
    const double with_meter = phase("ptt+meter", [&] { last = qva::mic_level_for(meter, endpoint); });

    const double ptt_own = thread_seconds(g_ptt_thread) - ptt_own0;
    const double meter_own = thread_seconds(g_meter_thread);
    std::printf("own threads during the last phase: qva-ptt %.2f %%, qva-mic %.2f %%\n", 100.0 * ptt_own / seconds,
                100.0 * meter_own / seconds);
    std::printf("endpoint: %s\n", endpoint.empty() ? "(none)" : endpoint.c_str());
    std::printf("meter: %s\n", last.error ? last.error->c_str() : (last.level ? "level" : "no level"));
    std::printf("push-to-talk loop: %.2f %%, meter thread: %.2f %% (goal < 1 %% each)\n", with_ptt - idle,
                with_meter - with_ptt);
    return 0;
}
