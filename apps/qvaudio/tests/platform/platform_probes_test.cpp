// Endpoint lists and format probes of WindowsPlatform over a fake Core Audio,
// a hand-moved clock and the real worker thread.
#include <gtest/gtest.h>

#include <atomic>

#include "json_text.h"
#include "platform_fakes.h"
#include "probe_cache.h"
#include "windows_platform.h"

using namespace qva;
using namespace std::chrono_literals;

namespace {

// Gives each test its own platform, worker and fakes. The shared pointers let the test keep
// changing the same fakes, clock and wait time that the platform uses. Members are destroyed in
// reverse order, so platform goes first and the rig's hold on the worker is dropped after it.
struct Rig {
    std::shared_ptr<test::FakeCoreAudio> audio = std::make_shared<test::FakeCoreAudio>();
    std::shared_ptr<test::FakeRegistry> registry = std::make_shared<test::FakeRegistry>();
    std::shared_ptr<ManualMonoClock> clock = std::make_shared<ManualMonoClock>();
    // How long callers wait for the worker: far longer than any scheduling
    // delay, unless a test shortens it while it makes a job hang.
    std::shared_ptr<std::atomic<long long>> timeout_ms = std::make_shared<std::atomic<long long>>(60000);
    std::shared_ptr<JobSender> worker = start_audio_worker();
    std::unique_ptr<WindowsPlatform> platform;

    Rig() {
        WindowsPlatformSeams s;
        s.audio = audio;
        s.registry = registry;
        s.clock = clock;
        // Captures the pointer by value and loads the number at each call, so a test can change
        // the wait after the platform has been built.
        s.job_timeout = [t = timeout_ms] { return std::chrono::milliseconds(t->load()); };
        platform = std::make_unique<WindowsPlatform>(worker, ".", s);
    }
    // Returns once every job sent before has been run.
    void flush_worker() { ASSERT_EQ(request_audio_job<int>(worker.get(), [] { return 0; }, 60s), 0); }
};

// The {0.0.0.00000000} prefix marks a playback endpoint; the capture ids in these tests start with
// {0.0.1.00000000}.
const std::string kRenderA = "{0.0.0.00000000}.{aaaaaaaa-0000-0000-0000-000000000001}";
const std::string kRenderB = "{0.0.0.00000000}.{aaaaaaaa-0000-0000-0000-000000000002}";

}  // namespace

// The reader gives the limit at each get(), so one entry can be too old for one caller and still
// good for another. At 1.9 s it passes a limit of 2; at exactly 2.0 s it fails that limit but
// passes 3.
TEST(ProbeCache, AgeInWholeSecondsBelowTheLimit) {
    auto clock = std::make_shared<ManualMonoClock>();
    ProbeCache cache(clock);
    EXPECT_FALSE(cache.get("k", 2).has_value());
    cache.put("k", 5);
    clock->advance(1900ms);
    ASSERT_TRUE(cache.get("k", 2).has_value());
    clock->advance(100ms);  // exactly 2.0 s
    EXPECT_FALSE(cache.get("k", 2).has_value());
    EXPECT_TRUE(cache.get("k", 3).has_value());  // the entry stays for other readers
    // A stored time after "now" counts as age 0.
    cache.put("k", 6);
    clock->advance(-10s);
    // Also shows that the second put() replaced the 5. The stored time now lies 10 s ahead of the
    // clock, and even the smallest limit used here accepts it.
    EXPECT_EQ(cache.get("k", 1).value_or(0).get<int>(), 6);
    cache.clear();
    EXPECT_FALSE(cache.get("k", 100).has_value());
    // The key parts are joined by a NUL: c, h, NUL, x. The explicit length 4 is needed because a
    // string built from the bare literal would stop at the NUL and hold only "ch".
    EXPECT_EQ(probe_key("ch", "x"), std::string("ch\0x", 4));
}

TEST(EndpointProbes, MixFormatQueriesAreCachedForTwoSeconds) {
    Rig r;
    r.audio->formats[kRenderA] = MixFormat{8, 44100};
    EXPECT_EQ(r.platform->device_channels(kRenderA), 8);
    r.clock->advance(1999ms);
    EXPECT_EQ(r.platform->device_channels(kRenderA), 8);
    EXPECT_EQ(r.audio->mix_calls, 1);  // the second call inside 2 s sent no job
    // Channel count and rate each send their own job.
    EXPECT_EQ(r.platform->device_sample_rate(kRenderA), 44100);
    EXPECT_EQ(r.audio->mix_calls, 2);
    // The channel count was stored at 0 ms, so it is now exactly 2000 ms old and no longer served.
    // The sample rate was stored separately at 1999 ms.
    r.clock->advance(1ms);
    EXPECT_EQ(r.platform->device_channels(kRenderA), 8);
    EXPECT_EQ(r.audio->mix_calls, 3);
    // After clearing, the next call reaches Windows again at once.
    r.platform->clear_probe_cache();
    // The clock has not moved since the third call, so only the clearing can explain a fourth one.
    EXPECT_EQ(r.platform->device_channels(kRenderA), 8);
    EXPECT_EQ(r.audio->mix_calls, 4);
}

// The fake knows no format for this id and fails, and the platform answers 2 channels and 48000 Hz
// instead of passing an error on.
TEST(EndpointProbes, MixFormatFailureGivesCachedDefaults) {
    Rig r;
    EXPECT_EQ(r.platform->device_channels("no such id"), 2);
    EXPECT_EQ(r.platform->device_sample_rate("no such id"), 48000);
    // A repeat with the clock standing still: channels and rate have cost one call each, and this
    // one must add none.
    EXPECT_EQ(r.platform->device_channels("no such id"), 2);
    EXPECT_EQ(r.audio->mix_calls, 2);  // the defaults were cached as answers
}

TEST(EndpointProbes, DeviceListNamesFlagsAndFlows) {
    Rig r;
    r.audio->endpoints[DataFlow::Render] = Outcome<std::vector<RawEndpoint>>::of(
        {{kRenderA, std::string("Speakers")}, {kRenderB, std::nullopt}, {"{0.0.0.00000000}.c", std::string("")}});
    r.audio->endpoints[DataFlow::Capture] =
        Outcome<std::vector<RawEndpoint>>::of({{"{0.0.1.00000000}.m", std::string("Mic")}});
    // Only the console role gets a default. The lookup for communications then fails in the fake,
    // which must not fail the whole list.
    r.audio->defaults[{DataFlow::Render, DeviceRole::Console}] = kRenderB;
    // No default communications endpoint: every "comm" is false.

    auto list = r.platform->device_list("render");
    ASSERT_TRUE(list.ok());
    ASSERT_EQ(list.items.size(), 3u);
    const JsonValue& a = list.items[0];
    // Keys in their fixed order.
    std::vector<std::string> keys;
    for (auto it = a.begin(); it != a.end(); ++it) keys.push_back(it.key());
    // Compares the order too: a JSON type that sorts its keys would give comm, default, id, name.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "default", "comm"}));
    EXPECT_EQ(a["name"], "Speakers");
    // A missing name and an empty one both become "?".
    EXPECT_EQ(list.items[1]["name"], "?");
    EXPECT_EQ(list.items[2]["name"], "?");
    EXPECT_EQ(a["default"], false);
    EXPECT_EQ(list.items[1]["default"], true);
    for (const auto& e : list.items) EXPECT_EQ(e["comm"], false);

    // Only the exact text "render" lists playback endpoints.
    for (const char* flow : {"capture", "Render", ""}) {
        auto c = r.platform->device_list(flow);
        ASSERT_TRUE(c.ok());
        ASSERT_EQ(c.items.size(), 1u) << flow;
        EXPECT_EQ(c.items[0]["name"], "Mic");
    }
}

// A failed listing must be retried at the next call, so that a device problem that has passed is
// not shown from the cache. Good lists are kept for 3 s.
TEST(EndpointProbes, DeviceListCachesListsButNotErrors) {
    Rig r;
    r.audio->endpoints[DataFlow::Render] = Outcome<std::vector<RawEndpoint>>::failure("MMDeviceEnumerator: puntero nulo");
    auto e1 = r.platform->device_list("render");
    ASSERT_FALSE(e1.ok());
    // The error text reaches the caller unchanged.
    EXPECT_EQ(*e1.error, "MMDeviceEnumerator: puntero nulo");
    r.audio->endpoints[DataFlow::Render] = Outcome<std::vector<RawEndpoint>>::of({{kRenderA, std::string("S")}});
    // The clock has not moved since the failure, so a cached error would still be answered here.
    EXPECT_TRUE(r.platform->device_list("render").ok());  // asked again at once
    EXPECT_EQ(r.audio->list_calls, 2);
    // The good list was stored at 0 ms: it is served at 2999 ms and asked for again at 3000 ms.
    r.clock->advance(2999ms);
    EXPECT_EQ(r.platform->device_list("render").items.size(), 1u);
    EXPECT_EQ(r.audio->list_calls, 2);
    r.clock->advance(1ms);
    r.platform->device_list("render");
    EXPECT_EQ(r.audio->list_calls, 3);
}

TEST(EndpointProbes, Supports71TriesTheTableInOrder) {
    struct Case {
        const char* name;
        std::function<std::int32_t(const Probe71Format&)> answer;
        int expected;
        // Number of formats asked, counting the one that decided the answer.
        std::size_t tries;
    };
    // The search ends at the first success code, 0 or 1, or at the refusal of exclusive mode,
    // which says nothing about channels and so gives "unknown". Other failures move on to the next
    // entry. 44.1 kHz with 24 bits is the fifth entry, hence 5 tries; the first 32-bit entry is
    // the third, hence 3.
    const std::vector<Case> cases = {
        {"first accepted", [](const Probe71Format&) { return 0; }, kHas71, 1},
        {"S_FALSE counts as yes", [](const Probe71Format&) { return 1; }, kHas71, 1},
        {"only 44.1 kHz 24-bit", [](const Probe71Format& f) { return f.rate == 44100 && f.bits == 24 ? 0 : -1; }, kHas71, 5},
        {"exclusive mode refused", [](const Probe71Format&) { return kExclusiveModeNotAllowed; }, kUnknown71, 1},
        {"refused at third try", [](const Probe71Format& f) { return f.bits == 32 ? kExclusiveModeNotAllowed : -1; }, kUnknown71, 3},
        {"nothing fits", [](const Probe71Format&) { return static_cast<std::int32_t>(0x88890008); }, kNo71, 6},
    };
    for (const Case& c : cases) {
        // A new rig per case: answers for an endpoint are cached for 30 s, and probed keeps
        // growing within one fake.
        Rig r;
        r.audio->format_answer = c.answer;
        EXPECT_EQ(r.platform->supports_71(kRenderA), c.expected) << c.name;
        // Must stop the test on a mismatch, because the loop below indexes probed up to c.tries.
        ASSERT_EQ(r.audio->probed.size(), c.tries) << c.name;
        for (std::size_t i = 0; i < c.tries; ++i) {
            const Probe71Format& got = r.audio->probed[i];
            const Probe71Format& want = kProbe71Table[i];
            EXPECT_EQ(got.rate, want.rate);
            EXPECT_EQ(got.bits, want.bits);
        }
    }
    // The table itself: rates, sizes and valid bits of the six tries.
    const std::vector<std::tuple<int, int, int, int, int>> table = {
        {48000, 16, 16, 768000, 16}, {48000, 24, 24, 1152000, 24}, {48000, 32, 32, 1536000, 24},
        {44100, 16, 16, 705600, 16}, {44100, 24, 24, 1058400, 24}, {44100, 32, 32, 1411200, 24}};
    for (std::size_t i = 0; i < table.size(); ++i) {
        const auto& f = kProbe71Table[i];
        // The order is rate, container bits, bytes per frame, bytes per second, valid bits. The
        // 32-bit entries carry 24 valid bits, so the last number can differ from the second.
        EXPECT_EQ(std::make_tuple(int(f.rate), int(f.bits), int(f.block_align), int(f.avg_bytes), int(f.valid_bits)),
                  table[i]);
        // Eight channels times the bytes of one sample: for 24 bits, 8 * 24 / 8 = 24 bytes per
        // frame.
        EXPECT_EQ(f.block_align, 8 * f.bits / 8);
        // For 48000 Hz at 24 bits: 48000 * 24 = 1152000 bytes per second.
        EXPECT_EQ(f.avg_bytes, f.rate * f.block_align);
    }
}

TEST(EndpointProbes, Supports71AnswersAreKeptThirtySecondsIncludingUnknown) {
    Rig r;
    r.audio->client_fails = true;
    EXPECT_EQ(r.platform->supports_71(kRenderA), kUnknown71);
    r.audio->client_fails = false;
    // From here on the device would say yes, so an "unknown" answer below can only come from the
    // cache.
    r.audio->format_answer = [](const Probe71Format&) { return 0; };
    r.clock->advance(29s);
    EXPECT_EQ(r.platform->supports_71(kRenderA), kUnknown71);
    EXPECT_EQ(r.audio->client_calls, 1);
    // Now 30 s after the first answer: it has expired and a second client is asked for. The last
    // query is served from the cache again, which keeps client_calls at 2.
    r.clock->advance(1s);
    EXPECT_EQ(r.platform->supports_71(kRenderA), kHas71);
    EXPECT_EQ(r.platform->supports_71(kRenderA), kHas71);
    EXPECT_EQ(r.audio->client_calls, 2);
}

TEST(EndpointProbes, SpatialSoundStates) {
    struct Case {
        SpatialProbe probe;
        const char* json;
    };
    // A failed activation counts as spatial sound being off, while a failed count leaves the state
    // unknown, written as null. When both work, the object count decides: 16 means on, 0 means
    // off.
    const std::vector<Case> cases = {
        {{SpatialProbeStatus::ActivateFailed, 0}, R"({"on":false,"objects":0})"},
        {{SpatialProbeStatus::CountFailed, 0}, R"({"on":null,"objects":0})"},
        {{SpatialProbeStatus::Ok, 16}, R"({"on":true,"objects":16})"},
        {{SpatialProbeStatus::Ok, 0}, R"({"on":false,"objects":0})"},
    };
    for (const Case& c : cases) {
        // A new rig, so that no answer cached for this endpoint in an earlier case can be served.
        Rig r;
        r.audio->spatial = c.probe;
        EXPECT_EQ(json_compact(r.platform->spatial_sound_state(kRenderA)), c.json);
    }
}

TEST(EndpointProbes, HungWorkerSpatialFallbackIsCachedThreeSeconds) {
    Rig r;
    // These are 30 ms of real time, unlike the cache ages, which follow the hand-moved clock.
    r.timeout_ms->store(30);
    // The held job uses these locals by reference after the caller has given up, so the job must
    // be released and finished before the test ends.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    r.audio->on_spatial = [&] {
        std::unique_lock<std::mutex> g(m);
        // The flag makes the wait correct even if the release comes before the worker gets here,
        // and it ignores spurious wake-ups.
        cv.wait(g, [&] { return release; });
    };
    // The driver hangs: the caller gives up and answers the fallback.
    EXPECT_EQ(json_compact(r.platform->spatial_sound_state(kRenderA)), R"({"on":null,"objects":0})");
    // For the next 3 s the fallback comes from the cache, without a job.
    r.clock->advance(2999ms);
    // The worker is still blocked, so a new job could only wait behind the first one. The count of
    // 1 checked below shows that none reached the fake.
    EXPECT_EQ(json_compact(r.platform->spatial_sound_state(kRenderA)), R"({"on":null,"objects":0})");
    {
        // The block ends the lock before flush_worker(): the worker needs the mutex again to leave
        // its wait.
        std::lock_guard<std::mutex> g(m);
        release = true;
        cv.notify_all();
    }
    // The fallback is now 3000 ms old, so the next query has to ask the worker again.
    r.clock->advance(1ms);
    r.flush_worker();  // the hung job is done
    // Restored so that the next query cannot time out on a slow machine and give the fallback
    // again.
    r.timeout_ms->store(60000);
    EXPECT_EQ(r.audio->spatial_calls, 1);
    r.audio->on_spatial = nullptr;  // (read only by jobs, which are all done)
    EXPECT_EQ(json_compact(r.platform->spatial_sound_state(kRenderA)), R"({"on":false,"objects":0})");
    EXPECT_EQ(r.audio->spatial_calls, 2);
}

TEST(EndpointProbes, SpatialFormatsFromTheUsersPackages) {
    const std::string key =
        "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
    Rig r;
    // The view must be named, because key() would otherwise store under the 64-bit view and the
    // fake keeps views apart.
    r.registry->key(RegRoot::CurrentUser, key, kRegDefaultView).subkeys = {
        "Microsoft.WindowsCalculator_1", "DolbyLaboratories.DolbyAccess_3.1_x64__rz1tebttyb220"};
    auto list = r.platform->spatial_formats();
    ASSERT_TRUE(list.ok());
    // Windows Sonic needs no package and is always listed as installed. The Dolby entry is found
    // through the start of its package name, and DTS has no package yet.
    EXPECT_EQ(json_compact(list.items),
              R"([{"id":"sonic","name":"Windows Sonic para auriculares","installed":true,"free":true,"app":""},)"
              R"({"id":"dolby","name":"Dolby Atmos for Headphones","installed":true,"free":false,"app":"Dolby Access"},)"
              R"({"id":"dts","name":"DTS Headphone:X","installed":false,"free":false,"app":"DTS Sound Unbound"}])");
    // Cached 30 s: a package installed now shows only after that.
    r.registry->key(RegRoot::CurrentUser, key, kRegDefaultView).subkeys.push_back("DTSInc.DTSSoundUnbound_1");
    r.clock->advance(29s);
    EXPECT_EQ(r.platform->spatial_formats().items[2]["installed"], false);
    r.clock->advance(1s);
    EXPECT_EQ(r.platform->spatial_formats().items[2]["installed"], true);

    // Prefix rules: the point belongs to the prefix; a missing key means none.
    auto from = [](std::vector<std::string> names) { return spatial_formats_from_packages(names); };
    // Case is ignored, but the prefix must stand at the very start and be followed by its point.
    // The next two names each break one of these rules.
    EXPECT_EQ(from({"DOLBYLABORATORIES.x"})[1]["installed"], true);
    EXPECT_EQ(from({"DolbyLaboratoriesX"})[1]["installed"], false);
    EXPECT_EQ(from({"xdtsinc.y"})[2]["installed"], false);
    // Nothing is stored in this registry, so opening the packages key fails, and the formats are
    // still listed.
    Rig empty;
    auto none = empty.platform->spatial_formats();
    EXPECT_EQ(none.items[1]["installed"], false);
    EXPECT_EQ(none.items[2]["installed"], false);
}

TEST(EndpointProbes, ComErrorText) {
    // The number is the signed form of 0x80070057. The line break that ends a system message must
    // not get into the quoted text.
    EXPECT_EQ(com_error_text(-2147024809, "The parameter is incorrect.\r\n"),
              "(-2147024809, 'The parameter is incorrect.', (None, None, None, 0, None))");
    // Unicode white space at the end goes too (no-break space, ideographic space).
    EXPECT_EQ(com_error_text(-5, "Parámetro incorrecto.\xC2\xA0\xE3\x80\x80 \t"),
              "(-5, 'Parámetro incorrecto.', (None, None, None, 0, None))");
    EXPECT_EQ(com_error_text(-2147467259, ""), "(-2147467259, 'Error no especificado', (None, None, None, 0, None))");
    EXPECT_EQ(com_error_text(-1, " \r\n"), "(-1, 'Error no especificado', (None, None, None, 0, None))");
}
