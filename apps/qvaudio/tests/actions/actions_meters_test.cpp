// Live meters and before/after recordings of the microphone chain.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "actions_fakes.h"
#include "voz_meters.h"

namespace qva {
namespace {

using test::ActionsRig;
using test::J;
using test::obj;
using test::same_json;

// A fixed time in Unix milliseconds. Tests write heartbeats as offsets from it, so an age such as
// 1499 comes out exact and doesn't depend on the machine's clock.
constexpr std::uint64_t kNow = 1700000000000;

// The clock lambda captures this and reads now on each call, so a test moves time by assigning
// now. A copied rig would keep reading the original's now. The constructor registers one
// microphone with the id "mic", which the live view needs before it can ask for a level.
struct MeterRig : ActionsRig {
    std::uint64_t now = kNow;
    UnixMsFn clock = [this] { return now; };
    MeterRig() { pf->add_capture("mic", "Micrófono", true); }
    // Builds the status block a running plug-in would publish. Only the heartbeat and the finished
    // recording's id vary; 0 stands for no finished recording. The 240000 samples in rec_n are
    // five seconds at the 48000 rate, and lim is null so that tests can see a missing reading pass
    // through as null.
    JsonValue block(std::uint64_t beat, std::uint64_t rec_done = 0) {
        return obj({{"beat", beat}, {"rec_done", rec_done}, {"inst", 1u}, {"rate", 48000u}, {"pick", 2u},
                    {"rec_n", 240000u}, {"rec", false}, {"det", -40.5}, {"in", -30.0}, {"out", -20.0},
                    {"gate", 1.0}, {"comp", 3.0}, {"lim", nullptr}, {"ninst", 2u}});
    }
};

TEST(VozBeat, SendsTheRequestUntilABlockTakesIt) {
    MeterRig rig;
    // voz_beat works on state that is already locked, so the caller passes in the guard. The guard
    // ends with each call, which leaves the lock free for the voz_rec_post_at calls between polls.
    auto beat = [&] { auto g = rig.backend->lock_state(); return voz_beat(*rig.backend, *g, rig.clock); };
    EXPECT_FALSE(beat());  // no block: nothing recorded, the request stays pending
    // The id sent here is 0 because no recording has been asked for yet. The optional still holds
    // a value, which is how a poll with a request differs from one with nothing to send.
    EXPECT_EQ(rig.pf->rec_requests.back(), std::optional<std::uint64_t>(0));
    // The keepalive is a deadline in clock milliseconds, three seconds after the poll, and it is
    // renewed even when no block exists.
    EXPECT_EQ(rig.pf->keepalives.back(), kNow + 3000);
    rig.pf->status = rig.block(kNow);
    EXPECT_TRUE(beat());
    EXPECT_TRUE(rig.pf->rec_requests.back().has_value());  // first poll that finds a block
    beat();
    EXPECT_FALSE(rig.pf->rec_requests.back().has_value());  // nothing new to send

    // A recording request goes out with the next poll that finds the block.
    rig.pf->status.reset();
    // Without a block the reply is ok false, yet it carries the new id, taken from the clock. The
    // request is kept, so the id in a failed reply is still the one a later poll delivers.
    JsonValue reply = voz_rec_post_at(*rig.backend, rig.clock);
    EXPECT_TRUE(same_json(reply, obj({{"ok", false}, {"id", kNow}})));
    EXPECT_EQ(rig.pf->rec_requests.back(), std::optional<std::uint64_t>(kNow));
    rig.pf->status = rig.block(kNow);
    beat();
    EXPECT_EQ(rig.pf->rec_requests.back(), std::optional<std::uint64_t>(kNow));
    // The poll before this one found a block and delivered the request, which clears it. A repeat
    // here would make the plug-in see the same request twice.
    beat();
    EXPECT_FALSE(rig.pf->rec_requests.back().has_value());

    // Moving the clock gives the next request an id of its own, kNow + 10, since ids come straight
    // from the clock.
    rig.now += 10;
    EXPECT_TRUE(same_json(voz_rec_post_at(*rig.backend, rig.clock), obj({{"ok", true}, {"id", kNow + 10}})));
    rig.pf->status.reset();
    rig.pf->demo = true;  // demo mode answers ok without a block
    EXPECT_EQ(voz_rec_post_at(*rig.backend, rig.clock)["ok"], true);
}

TEST(VozLive, HeartbeatAgeDecidesTheMeter) {
    MeterRig rig;
    // The level is given for the id "mic" alone, so the -33.5 expected below shows that the right
    // device was asked.
    rig.pf->level = [](const std::string& id) { return MicLevelReading{id == "mic" ? std::optional<double>(-33.5) : std::nullopt, std::nullopt}; };
    // One millisecond inside the limit: an age of 1499 still counts as fresh, while 1500 further
    // down does not. The comparison is therefore strict.
    rig.pf->status = rig.block(kNow - 1499);
    JsonValue v = voz_live_json_at(*rig.backend, rig.clock);
    EXPECT_EQ(test::keys_of(v), (std::vector<std::string>{"ok", "meter", "fresh", "app", "app_err", "plugin", "rec", "rec_ready"}));
    // t is the heartbeat itself, 1700000000000 - 1499 = 1699999998501, not the time of the
    // request. The null lim is passed on as null instead of being turned into a number.
    EXPECT_TRUE(same_json(v["meter"], J(R"({"t": 1699999998501, "rate": 48000, "det": -40.5, "in": -30.0, "out": -20.0,
        "gate": 1.0, "comp": 3.0, "lim": null, "pick": 2, "rec": false})")));
    EXPECT_EQ(v["fresh"], true);
    EXPECT_TRUE(same_json(v["app"], JsonValue(-33.5)));
    EXPECT_TRUE(same_json(v["plugin"], J(R"({"age": 1499.0, "rate": 48000, "ninst": 2})")));
    EXPECT_EQ(v["rec_ready"], false);

    rig.pf->status = rig.block(kNow - 1500);
    v = voz_live_json_at(*rig.backend, rig.clock);
    EXPECT_TRUE(v["meter"].is_null());
    EXPECT_EQ(v["fresh"], false);
    EXPECT_TRUE(same_json(v["plugin"]["age"], JsonValue(1500.0)));  // a stale plug-in is still shown

    // With no heartbeat there is no age to compute. The plug-in entry stays, with a null age, and
    // the meter is withheld as it is for a stale block.
    rig.pf->status->erase("beat");
    v = voz_live_json_at(*rig.backend, rig.clock);
    EXPECT_TRUE(v["meter"].is_null());
    EXPECT_TRUE(v["plugin"]["age"].is_null());

    // No block and no microphone.
    rig.pf->status.reset();
    rig.pf->capture = JsonValue::array();
    v = voz_live_json_at(*rig.backend, rig.clock);
    EXPECT_TRUE(same_json(v, J(R"({"ok": true, "meter": null, "fresh": false, "app": null, "app_err": null,
        "plugin": null, "rec": 0, "rec_ready": false})")));
    // Four live calls were made but the level was read three times: once for each call that had a
    // microphone, and not for the last, whose capture list is empty.
    EXPECT_EQ(rig.pf->level_calls, 3);
}

TEST(VozLive, RecordingReadyWhenThePluginEchoesTheId) {
    MeterRig rig;
    rig.pf->status = rig.block(kNow);
    // The id in the reply is what the plug-in must later echo in rec_done. Until then the live
    // view answers rec_ready false, even though the block is fresh.
    const std::uint64_t id = voz_rec_post_at(*rig.backend, rig.clock)["id"].get<std::uint64_t>();
    EXPECT_EQ(voz_live_json_at(*rig.backend, rig.clock)["rec_ready"], false);
    rig.pf->status = rig.block(kNow, id);
    JsonValue v = voz_live_json_at(*rig.backend, rig.clock);
    EXPECT_EQ(v["rec_ready"], true);
    EXPECT_TRUE(same_json(v["rec"], JsonValue(id)));
    (*rig.pf->status)["rec_done"] = -1;
    // rec_done was just set to -1. A negative number matches no request id, so it has to read as
    // not ready instead of wrapping into a large unsigned value or raising an error.
    EXPECT_EQ(voz_live_json_at(*rig.backend, rig.clock)["rec_ready"], false);
}

TEST(VozClip, ServedOnlyForTheServedRequestAndSaneBlocks) {
    MeterRig rig;
    // rec_done is 77, so 77 is the one id this block can serve. The calls below change one thing
    // at a time from this good state.
    rig.pf->status = rig.block(kNow, 77);
    // The four samples cover a small positive, a small negative and both ends of the 16-bit range,
    // so a wrong sign or byte order shows up in the bytes compared below.
    rig.pf->recording = VozRecording{48000, {1, -2, 32767, -32768}};
    const auto wav = voz_clip_wav_at(*rig.backend, "despues", 77, rig.clock);
    ASSERT_TRUE(wav);
    // A 44-byte header plus four samples of two bytes each.
    EXPECT_EQ(wav->size(), 44u + 8u);
    // The flag passed to the platform picks the recording: true for "despues", false for "antes".
    EXPECT_EQ(rig.pf->recording_asks, std::vector<bool>{true});
    EXPECT_EQ(rig.pf->rec_requests.back(), std::nullopt);  // this poll never sends a request
    // Samples are little-endian two's complement: -2 is fe ff and -32768 is 00 80. The explicit
    // length 8 is needed because the literal contains zero bytes, where a plain C string would
    // end.
    EXPECT_EQ(wav->substr(44), std::string("\x01\x00\xfe\xff\xff\x7f\x00\x80", 8));
    EXPECT_TRUE(voz_clip_wav_at(*rig.backend, "antes", 77, rig.clock));
    EXPECT_EQ(rig.pf->recording_asks.back(), false);

    // 404 cases: other `which`, id 0, id not served, no block.
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "Antes", 77, rig.clock));
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 0, rig.clock));
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 78, rig.clock));
    // Values from the shared block are untrusted: an impossible rate or
    // sample count gives no clip rather than a broken WAV file.
    const std::pair<const char*, JsonValue> bad_status[] = {{"rec_n", JsonValue(4000000000u)}, {"rec_n", JsonValue(0u)}};
    for (const auto& [key, value] : bad_status) {
        // The block is rebuilt on each pass so that only one field is wrong at a time. The
        // recording is still the good one from above, so the refusal comes from the block's rec_n
        // alone.
        rig.pf->status = rig.block(kNow, 77);
        (*rig.pf->status)[key] = value;
        EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 77, rig.clock)) << key;
    }
    rig.pf->status = rig.block(kNow, 77);
    // Here the block is good and the rate that comes with the samples is bad. 7999 and 384001
    // probe the edges of the accepted range; 0 and 4000000000 are far outside it.
    for (std::uint32_t rate : {0u, 7999u, 384001u, 4000000000u}) {
        rig.pf->recording = VozRecording{rate, {1, 2}};
        EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 77, rig.clock)) << rate;
    }
    // One sample more than ten seconds at 48000. The block still claims 240000 samples, so the
    // length of the vector itself has to be checked as well.
    rig.pf->recording = VozRecording{48000, std::vector<std::int16_t>(480001)};
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 77, rig.clock));
    rig.pf->recording = VozRecording{48000, {}};
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 77, rig.clock));
    // The recording set next is valid, which leaves the absent block as the only reason for the
    // refusal.
    rig.pf->status.reset();
    rig.pf->recording = VozRecording{48000, {1}};
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", 77, rig.clock));
}

TEST(WavBytes, HeaderFields) {
    const std::string w = wav_mono16_bytes(16000, {0x1234});
    // The RIFF size is 36 + 2 = 38 (0x26), the byte rate 16000 * 2 = 32000 (0x7d00), and the
    // sample 0x1234 is stored as 34 12. The literal is split before "data" because a hex escape
    // takes every hex digit that follows, so \x00 would swallow the d and the a.
    const std::string want("RIFF\x26\x00\x00\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00\x80\x3e\x00\x00\x00\x7d\x00\x00"
                           "\x02\x00\x10\x00" "data\x02\x00\x00\x00\x34\x12", 46);
    EXPECT_EQ(w, want);
}

#ifndef _WIN32
// Reads a WAV file with Python's wave module and checks its samples against
// the demo formula computed independently in numpy single precision.
std::string python_check(const std::filesystem::path& wav, bool after) {
    // The script prints the format tuple, the largest difference and the peak. The noise generator
    // runs on Python integers reduced modulo 2**32, matching 32-bit unsigned wraparound, and u >>
    // 8 fits in 24 bits, so it converts to single precision exactly.
    const std::string script = R"PY(
import sys, wave, numpy as np
w = wave.open(sys.argv[1], 'rb')
info = (w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())
data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.int64)
i = np.arange(80000, dtype=np.float32)
t = i / np.float32(16000)
tone = np.where(np.fmod(t, np.float32(1.25)) < np.float32(0.8),
                np.float32(0.2) * np.sin(t * np.float32(1130.9734)), np.float32(0)).astype(np.float32)
if sys.argv[2] == 'after':
    v = tone * np.float32(1.5)
else:
    u = 1; noise = np.empty(80000, dtype=np.float32)
    for k in range(80000):
        u = (u * 1664525 + 1013904223) % 2**32
        noise[k] = (np.float32(u >> 8) * np.float32(2.0**-23) - np.float32(1)) * np.float32(0.01)
    v = tone + noise
v = np.clip(v, -1, 1) * np.float32(32767)
want = np.trunc(np.clip(v, -32768, 32767)).astype(np.int64)
print(info, int(np.max(np.abs(data - want))), int(np.max(np.abs(data))))
)PY";
    // A folder of this run's own: test runs side by side never share the script.
    const qvtest::TempDir dir("qva_wav_check");
    const auto py = dir / "wav_check.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(py) << script;
    const std::string cmd = "/usr/bin/python3 '" + py.string() + "' '" + wav.string() + "' " + (after ? "after" : "before");
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p)) out += buf;
        pclose(p);
    }
    // Only standard output is read. If Python, numpy or the script fails, the text has no tuple
    // and the caller's comparisons fail, so a missing tool shows up as a failed test and not as a
    // skipped one.
    return out;
}
#endif

TEST(VozClip, DemoClipAfterFiveAndAHalfSeconds) {
    MeterRig rig;
    rig.pf->demo = true;
    const std::uint64_t id = voz_rec_post_at(*rig.backend, rig.clock)["id"].get<std::uint64_t>();
    // One millisecond before the demo recording counts as finished. The clip and rec_ready must
    // change together at 5500, so both are checked on each side of that point.
    rig.now = id + 5499;
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", id, rig.clock));
    EXPECT_EQ(voz_live_json_at(*rig.backend, rig.clock)["rec_ready"], false);
    // Ids and clock are unsigned, so a plain now - id would wrap to a huge age for this id and
    // look long finished. It has to be refused all the same.
    EXPECT_FALSE(voz_clip_wav_at(*rig.backend, "antes", rig.now + 1, rig.clock));  // an id in the future
    rig.now = id + 5500;
    EXPECT_EQ(voz_live_json_at(*rig.backend, rig.clock)["rec_ready"], true);
    for (const char* which : {"antes", "despues"}) {
        const auto wav = voz_clip_wav_at(*rig.backend, which, id, rig.clock);
        ASSERT_TRUE(wav) << which;
        // 44 header bytes plus 80000 samples of two bytes: five seconds at 16000.
        EXPECT_EQ(wav->size(), 160044u);
#ifndef _WIN32
        const auto path = rig.dir.path() / (std::string(which) + ".wav");
        std::ofstream(path, std::ios::binary) << *wav;
        const std::string out = python_check(path, std::string(which) == "despues");
        // (channels, width, rate, frames), the largest difference from the
        // formula (one step of single-precision sine at most), the peak.
        EXPECT_EQ(out.substr(0, out.find(')') + 1), "(1, 2, 16000, 80000)") << out;
        int diff = 99, peak = 0;
        ASSERT_EQ(std::sscanf(out.c_str() + out.find(')') + 1, "%d %d", &diff, &peak), 2) << out;
        EXPECT_LE(diff, 1);
        // The peak rules out a silent file. A tone of amplitude 0.2 reaches about 0.2 * 32767 =
        // 6553 before, and about 9830 after the gain of 1.5.
        EXPECT_GT(peak, 6000);
#endif
    }
}

TEST(VozLive, DemoMeterFollowsTheSettings) {
    MeterRig rig;
    rig.pf->demo = true;
    // s = 1.0: sin(0.7) > -0.2, so not quiet; det = |sin 9|*8 - 24.
    rig.now = 1000;
    JsonValue v = voz_live_json_at(*rig.backend, rig.clock);
    // The expected values are worked out step by step: det is about -20.70, in -14.70, comp 17.30
    // * 0.6 = 10.38 and out -15.08. That is under the -3 ceiling, so lim stays 0.
    const double det = std::fabs(std::sin(9.0)) * 8 - 24;
    const double in = det + 6;
    const double comp = std::max(in + 32, 0.0) * 0.6;  // comms: threshold -32
    double out = in + 0 - comp + 10;
    double lim = 0;
    if (out > -3) { lim = out + 3; out = -3; }
    EXPECT_TRUE(same_json(v["meter"], obj({{"t", 1000.0}, {"rate", 48000.0}, {"det", det}, {"in", in}, {"out", out},
                                           {"gate", 1.0}, {"comp", comp}, {"lim", lim}, {"pick", 0.0}, {"rec", false}})));
    EXPECT_TRUE(same_json(v["plugin"], J(R"({"age": 0, "rate": 48000})")));
    EXPECT_EQ(v["fresh"], true);
    // s = 5.0: sin(3.5) <= -0.2, quiet: the comms gate (close -50) stays shut below -53.
    rig.now = 5000;
    v = voz_live_json_at(*rig.backend, rig.clock);
    // About -55.26 at this moment, below the -53 at which the gate stays shut. The output then
    // drops to the -240 floor and gate reads 0.
    EXPECT_TRUE(same_json(v["meter"]["det"], JsonValue(2 * std::sin(25.0) - 55)));
    EXPECT_TRUE(same_json(v["meter"]["out"], JsonValue(-240.0)));
    EXPECT_TRUE(same_json(v["meter"]["gate"], JsonValue(0.0)));
}

} // namespace
} // namespace qva
