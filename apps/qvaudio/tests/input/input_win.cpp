// The Windows bodies of the input module against the real system calls
// (run under Wine, with Xvfb for the hotkeys' window station).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

#include <windows.h>

#include "core_audio_com_win.h"
#include "hotkeys.h"
#include "mic_meter.h"
#include "ptt.h"
#include "voz_shm_access.h"
#include "voz_shm_layout.h"

namespace qva {
namespace {

using namespace std::chrono_literals;

struct Flag {
    std::mutex m;
    std::condition_variable cv;
    int n = 0;
    void hit() {
        std::lock_guard<std::mutex> g(m);
        ++n;
        cv.notify_all();
    }
    bool wait_for(int count) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, 60s, [&] { return n >= count; });
    }
};

TEST(InputWin, ASecondRegistrationOfTheSameHotkeyIsRefused) {
    HotkeyTable table;
    table.report_wait = 60s;  // a loaded machine may not schedule the thread within 2 s
    Flag ab, other;
    auto cb = std::make_shared<const std::function<void()>>([&] { ab.hit(); });
    auto cb2 = std::make_shared<const std::function<void()>>([&] { other.hit(); });

    const auto first = set_hotkey_in(table, "ab", "ctrl+alt+shift+f13", cb);
    ASSERT_TRUE(first.ok) << first.message;
    EXPECT_EQ(first.message, "Atajo de ab: Ctrl+Alt+Shift+F13");
    const auto second = set_hotkey_in(table, "preset_next", "Shift+Alt+Ctrl+F13", cb2);
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.message, "Ctrl+Alt+Shift+F13 ya la usa otra aplicación o Windows. Elige otra combinación.");

    // WM_HOTKEY in the registration thread's queue reaches the callback.
    std::uint32_t tid = 0;
    {
        auto& e = *table.entries.at("ab");
        std::lock_guard<std::mutex> g(e.lock);
        ASSERT_TRUE(e.running);
        tid = e.running->first;
    }
    ASSERT_TRUE(PostThreadMessageW(tid, WM_HOTKEY, 0x0A22, 0));
    EXPECT_TRUE(ab.wait_for(1));

    // Clearing ends the registration, so the other action may take it now.
    clear_hotkeys_in(table);
    EXPECT_TRUE(set_hotkey_in(table, "preset_next", "ctrl+alt+shift+f13", cb2).ok);
    clear_hotkeys_in(table);
}

TEST(InputWin, TheBlockMadeByAnotherSideIsReadAndWritten) {
    // The real opener, on a name of this process's own: the plug-in's tests
    // may hold the real block at the same time under the same Wine server.
    const std::wstring name = L"Global\\QVVozShm-test-" + std::to_wstring(GetCurrentProcessId());
    VozShmSlot slot(voz_block_opener_named(name));
    EXPECT_FALSE(voz_status_for(slot, 1, std::nullopt));  // no block yet

    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                  static_cast<DWORD>(qvvoz::kVozShmSize), name.c_str());
    ASSERT_NE(h, nullptr) << GetLastError();
    auto* b = static_cast<qvvoz::VozShmBlock*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(b, nullptr);
    EXPECT_FALSE(voz_status_for(slot, 1, std::nullopt));  // mapped, but no magic yet

    b->beat = 42;
    b->inst = -1;
    b->rate = 48000;
    b->rec_n = 240000;
    b->det = -26.5f;
    b->in = std::numeric_limits<float>::quiet_NaN();
    b->after[239999] = -7;
    std::memcpy(b->magic, qvvoz::kVozShmMagic, 4);

    const auto st = voz_status_for(slot, 1765000003000ull, 1765000000000ull);
    ASSERT_TRUE(st);
    EXPECT_EQ((*st)["beat"].get<std::uint64_t>(), 42u);
    EXPECT_EQ((*st)["inst"].get<std::uint64_t>(), 4294967295ull);
    EXPECT_EQ((*st)["det"].get<double>(), -26.5);
    EXPECT_TRUE((*st)["in"].is_null());
    EXPECT_EQ(b->keepalive_ms, 1765000003000ull);  // seen through the other view
    EXPECT_EQ(b->rec_request, 1765000000000ull);

    const auto rec = voz_recording_for(slot, true);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->rate, 48000u);
    ASSERT_EQ(rec->samples.size(), 240000u);
    EXPECT_EQ(rec->samples.back(), -7);

    UnmapViewOfFile(b);
    CloseHandle(h);
}

TEST(InputWin, ABlockTooSmallForTheLayoutIsNotUsed) {
    // Anyone on the machine may create the name first; a short mapping must
    // not be read past its end.
    const std::wstring name = L"Global\\QVVozShm-short-" + std::to_wstring(GetCurrentProcessId());
    HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name.c_str());
    ASSERT_NE(h, nullptr);
    auto* v = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(v, nullptr);
    std::memcpy(v, qvvoz::kVozShmMagic, 4);
    VozShmSlot slot(voz_block_opener_named(name));
    EXPECT_FALSE(voz_status_for(slot, 1, std::nullopt));
    EXPECT_FALSE(voz_recording_for(slot, false));
    UnmapViewOfFile(v);
    CloseHandle(h);
}

// Wine's capture side either runs (a level or silence shows up) or fails; a
// failure reaches the reading and the log with the COM error text.
TEST(InputWin, TheMeterThreadRunsOrReportsItsError) {
    for (const std::string& id : {std::string("{0.0.1.00000000}.{00000000-0000-0000-0000-000000000000}"),
                                 std::string("{0.0.1.00000000}.{11111111-2222-3333-4444-555555555555}")}) {
        SCOPED_TRACE(id);
        auto env = default_meter_env();
        std::mutex m;
        std::vector<std::string> log;
        env.log = [&](const std::string& line) {
            std::lock_guard<std::mutex> g(m);
            log.push_back(line);
        };
        auto state = make_mic_meter_state(std::move(env));
        MicLevelReading r;
        for (int i = 0; i < 500 && !r.error && !r.level; ++i) {
            r = mic_level_for(state, id);
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_TRUE(r.error);  // no such endpoint
        EXPECT_EQ(r.error->front(), '(');
        EXPECT_NE(r.error->find("', (None, None, None, 0, None))"), std::string::npos) << *r.error;
        std::lock_guard<std::mutex> g(m);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "QV Voz: no se pudo abrir el micrófono: " + *r.error);
    }
}

TEST(InputWin, TheDefaultCaptureEndpointIsMeteredOrFailsWithText) {
    ensure_com_initialized();
    auto en = create_device_enumerator();
    ASSERT_TRUE(en.ok()) << en.error;
    const auto id = default_endpoint_id(en.value->get(), eCapture, eConsole);
    if (!id.ok()) GTEST_SKIP() << "no capture endpoint here: " << id.error;

    auto env = default_meter_env();
    env.log = [](const std::string&) {};
    auto state = make_mic_meter_state(std::move(env));
    MicLevelReading r;
    for (int i = 0; i < 500 && !r.error && !r.level; ++i) {
        r = mic_level_for(state, *id.value);
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(r.error || r.level);
    if (r.level) {
        EXPECT_LE(*r.level, 0.1);
        EXPECT_GE(*r.level, -240.0);
    }
}

TEST(InputWin, PushToTalkPollsTheRealKeyState) {
    PttSlot slot;
    std::mutex m;
    std::condition_variable cv;
    std::vector<bool> seen;
    auto cb = std::make_shared<const std::function<void(bool)>>([&](bool down) {
        std::lock_guard<std::mutex> g(m);
        seen.push_back(down);
        cv.notify_all();
    });
    ASSERT_TRUE(set_ptt_key_in(slot, "f13", cb));
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(seen.empty());  // nobody holds F13
    }
    EXPECT_FALSE(set_ptt_key_in(slot, "ctrl+v", cb));
    EXPECT_TRUE(set_ptt_key_in(slot, "", cb));
}

}  // namespace
}  // namespace qva
