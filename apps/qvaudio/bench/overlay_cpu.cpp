// CPU cost of the party overlay under Wine: the host window with its 60 ms
// timer showing a party of three (one talking), the same with a second
// member starting or stopping to talk every 250 ms, then the overlay
// switched off, each for a while (10 s by default). Prints the
// process's CPU time as a percentage of one core and, per second, the ticks,
// the frames the redraw rule painted, those rendered anew and those pushed
// to the window, the texts measured by GDI+ and the fonts, brushes and
// bitmaps made.
//
//   qva_overlay_cpu_bench [seconds]
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

#include "cpu_time_win.h"
#include "overlay_host.h"
#include "overlay_paint.h"

using namespace qva;

namespace {

using qvbench::cpu_seconds;

JsonValue party_of_three() {
    JsonValue p = JsonValue::object();
    p["active"] = true;
    p["code"] = "QV7K2";
    p["members"] = JsonValue::array();
    JsonValue a = JsonValue::object();
    a["name"] = "Luc\xC3\xAD" "a";
    a["talk"] = true;
    a["host"] = true;
    JsonValue b = JsonValue::object();
    b["name"] = "Mateo";
    JsonValue c = JsonValue::object();
    c["name"] = "Sof\xC3\xAD" "a";
    c["muted"] = true;
    p["members"].push_back(a);
    p["members"].push_back(b);
    p["members"].push_back(c);
    return p;
}

struct Snapshot {
    OverlayWork work;
    std::uint64_t ticks = 0;
    std::uint64_t painted = 0;  // frames the redraw rule asked for
};

struct Seen : Snapshot {
    std::mutex mu;
    JsonValue settings = JsonValue::object();
    bool chatter = false;  // the second member starts or stops talking every 250 ms
    Snapshot snapshot() {
        std::lock_guard lock(mu);
        return *this;
    }
};

void phase(const char* what, Seen& seen, JsonValue settings, bool chatter, int seconds) {
    {
        std::lock_guard lock(seen.mu);
        seen.settings = std::move(settings);
        seen.chatter = chatter;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // settle
    const Snapshot s0 = seen.snapshot();
    const double c0 = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - c0;
    const Snapshot s1 = seen.snapshot();
    const OverlayWork& w = s1.work;
    const OverlayWork& w0 = s0.work;
    auto rate = [&](std::uint64_t a, std::uint64_t b) { return static_cast<double>(a - b) / secs; };
    std::printf("%-22s CPU %5.2f %% of a core | per s: ticks %4.1f, painted %4.2f, rendered %4.2f, window updates "
                "%4.2f, texts measured %5.1f, fonts %4.2f, brushes %5.1f, bitmaps %4.2f\n",
                what, cpu / secs * 100.0, rate(s1.ticks, s0.ticks), rate(s1.painted, s0.painted), rate(w.frames, w0.frames),
                rate(w.layered_updates, w0.layered_updates), rate(w.text_measures, w0.text_measures),
                rate(w.fonts_made, w0.fonts_made), rate(w.brushes_made, w0.brushes_made),
                rate(w.bitmaps_made, w0.bitmaps_made));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    auto seen = std::make_shared<Seen>();
    auto state = std::make_shared<OverlayPaintState>();
    state->stop_flag = std::make_shared<std::atomic<bool>>(false);
    state->settings = std::make_shared<const std::function<JsonValue()>>([seen] {
        std::lock_guard lock(seen->mu);
        return seen->settings;
    });
    const JsonValue party = party_of_three();
    state->party = std::make_shared<const std::function<JsonValue()>>([party, seen] {
        JsonValue p = party;
        std::lock_guard lock(seen->mu);
        if (seen->chatter) p["members"][1]["talk"] = (GetTickCount64() / 250) % 2 == 1;
        return p;
    });

    auto slot = std::make_shared<std::atomic<std::uintptr_t>>(0);
    OverlayHostArgs args;
    args.title = "overlay cpu";
    args.window_slot = slot;
    args.interval_ms = 60;
    args.paint = [state, seen](OverlaySurface& surface) {
        overlay_paint(*state, surface);
        std::lock_guard lock(seen->mu);
        seen->work = surface.work();
        seen->painted = surface.painted_frames();
        ++seen->ticks;
    };
    if (!spawn_overlay_host(std::move(args))) return 1;
    for (int i = 0; i < 300 && slot->load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (slot->load() == 0) {
        std::fprintf(stderr, "no overlay window\n");
        return 1;
    }
    JsonValue off = JsonValue::object();
    off["on"] = false;
    phase("party of three shown", *seen, JsonValue::object(), false, seconds);
    phase("talking every 250 ms", *seen, JsonValue::object(), true, seconds);
    phase("overlay switched off", *seen, off, false, seconds);
    std::fflush(stdout);
    ExitProcess(0);  // the host thread runs for the life of the process
}
