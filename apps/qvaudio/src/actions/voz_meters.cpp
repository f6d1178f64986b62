/*
 * Answers the page's questions about the microphone chain by combining the plug-in's status, the
 * program's own level reading and the stored recording id. A recording starts by putting the
 * current time in the state as its id; live polls then carry that id to the plug-in until one
 * status call succeeds, and report it ready when the plug-in names the same id as done. Only then
 * does the clip request return WAV bytes for it. In demo mode, formulas over the clock stand in
 * for the meter and the clips. The clock is a parameter throughout, so a caller can fix the time.
 */
#include "voz_meters.h"

#include <chrono>
#include <cmath>

#include "backend_values.h"
#include "voz_apo.h"
#include "voz_settings.h"
#include "voz_shm_access.h"
#include "voz_shm_layout.h"

namespace qva {

std::uint64_t unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    // A negative count cast to unsigned would wrap to an enormous time, hence the floor at 0.
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

namespace {

constexpr std::uint32_t kDemoRate = 16000;
constexpr std::size_t kDemoSamples = 80000;

// A non-negative integer member equal to `want`.
bool uint_member_is(const JsonValue& obj, const char* key, std::uint64_t want) {
    const JsonValue& v = json_get_or_null(obj, key);
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() == want;
    // The sign is tested before the cast, because -1 would become the largest unsigned value and
    // could match an id.
    if (v.is_number_integer()) return v.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(v.get<std::int64_t>()) == want;
    return false;
}

double p_or(const JsonValue& p, const char* key, double fallback) {
    const JsonValue& v = json_get_or_null(p, key);
    return v.is_number() ? v.get<double>() : fallback;
}

// Least significant byte first, as WAV needs: 16000 (0x3E80) becomes 80 3E 00 00.
void put_u32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

} // namespace

std::optional<JsonValue> voz_beat(Backend& backend, BackendState& state, const UnixMsFn& clock) {
    // The id goes out until a status call succeeds with it. A failed call leaves both marks
    // unchanged, so the next poll sends the same id again; after a success, polls pass no request
    // until rec_id changes.
    const bool send = !state.voz_beat_at || state.rec_id != state.voz_beat_rec;
    std::optional<std::uint64_t> request;
    if (send) request = state.rec_id;
    auto status = backend.platform().voz_status(clock() + 3000, request);
    if (status) {
        state.voz_beat_at = std::chrono::steady_clock::now();
        state.voz_beat_rec = state.rec_id;
    }
    return status;
}

JsonValue voz_rec_post_at(Backend& backend, const UnixMsFn& clock) {
    auto guard = backend.lock_state();
    // The id stays in the state even if this first beat fails and the reply says ok false; a later
    // live poll still delivers it.
    guard->rec_id = clock();
    const auto status = voz_beat(backend, *guard, clock);
    JsonValue reply = JsonValue::object();
    reply["ok"] = status.has_value() || backend.platform().is_demo();
    reply["id"] = guard->rec_id;
    return reply;
}

JsonValue voz_rec_post(Backend& backend) { return voz_rec_post_at(backend, unix_ms); }

JsonValue demo_meter(std::uint64_t ms, const JsonValue& p) {
    const double s = static_cast<double>(ms) / 1000.0;
    // The cycle lasts about 9 s, some 3.9 s of it quiet. Quiet levels lie between -57 and -53 dB
    // and loud ones between -24 and -16, so the default gate_close of -46 separates them.
    const bool quiet = std::sin(0.7 * s) <= -0.2;
    const double det = quiet ? 2.0 * std::sin(5.0 * s) - 55.0 : std::fabs(std::sin(9.0 * s)) * 8.0 - 24.0;
    const double in = det + 6.0;
    const bool open = p_or(p, "gate_on", 0) < 0.5 ? true : det > p_or(p, "gate_close", -46);
    // With the default threshold, an input of -10 is 14 dB over -24 and is reduced by 14 * 0.6 =
    // 8.4 dB.
    const double comp =
        (!quiet && p_or(p, "comp_on", 0) >= 0.5) ? std::max(in - p_or(p, "comp_thr", -24), 0.0) * 0.6 : 0.0;
    double out = open ? in + p_or(p, "gain", 0) - comp + p_or(p, "comp_out", 0) : -240.0;
    double lim = 0.0;
    const double lim_thr = p_or(p, "lim_thr", -3);
    // The limiter comes last, after gain and compression: an output of 2 with a threshold of -3
    // gives lim 5 and out -3.
    if (p_or(p, "lim_on", 0) >= 0.5 && out > lim_thr) {
        lim = out - lim_thr;
        out = lim_thr;
    }
    JsonValue m = JsonValue::object();
    m["t"] = json_float(static_cast<double>(ms));
    m["rate"] = 48000.0;
    m["det"] = json_float(det);
    m["in"] = json_float(in);
    m["out"] = json_float(out);
    m["gate"] = open ? 1.0 : 0.0;
    m["comp"] = json_float(comp);
    m["lim"] = json_float(lim);
    m["pick"] = 0.0;
    m["rec"] = false;
    return m;
}

JsonValue voz_live_json_at(Backend& backend, const UnixMsFn& clock) {
    AudioPlatform& pf = backend.platform();
    JsonValue settings;
    std::optional<std::pair<std::string, std::string>> mic;
    std::optional<JsonValue> status;
    std::uint64_t rec = 0;
    {
        // Everything needed from the state is copied inside this block, so the level reading below
        // runs without holding the lock.
        auto guard = backend.lock_state();
        settings = normalize_voz(json_get_or_null(guard->state_doc, "voz"));
        mic = resolve_microphone(pf, settings);
        status = voz_beat(backend, *guard, clock);
        rec = guard->rec_id;
    }
    MicLevelReading reading;
    if (mic) reading = pf.mic_level(mic->first);

    const std::uint64_t now = clock();
    std::optional<double> age;
    if (status) {
        const JsonValue& beat = json_get_or_null(*status, "beat");
        if (beat.is_number()) age = static_cast<double>(now) - beat.get<double>();
    }
    const bool demo = pf.is_demo();

    JsonValue meter;
    if (demo) {
        meter = demo_meter(now, settings["p"]);
    } else if (status && age && *age < kMeterFreshMs) {
        // A beat 1499 ms old still gives a meter, one of 1500 ms does not; the meter then stays
        // null and the reply says fresh false.
        meter = JsonValue::object();
        meter["t"] = json_get_or_null(*status, "beat");
        for (const char* key : {"rate", "det", "in", "out", "gate", "comp", "lim", "pick", "rec"})
            meter[key] = json_get_or_null(*status, key);
    }

    JsonValue plugin;
    if (demo) {
        plugin = JsonValue::object();
        plugin["age"] = 0u;
        plugin["rate"] = 48000u;
    } else if (status) {
        // Reported even when the beat is too old for a meter, so the age shows how stale the
        // plug-in is.
        plugin = JsonValue::object();
        plugin["age"] = age ? json_float(*age) : JsonValue();
        plugin["rate"] = json_get_or_null(*status, "rate");
        plugin["ninst"] = json_get_or_null(*status, "ninst");
    }

    bool ready = false;
    if (rec != 0) {
        // The order test comes first because the subtraction is unsigned and would wrap if the
        // clock had gone back behind the id.
        if (demo) ready = now >= rec && now - rec >= kDemoClipDelayMs;
        else ready = status && uint_member_is(*status, "rec_done", rec);
    }

    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    // Must be read before the move below, which leaves meter null.
    const bool fresh = !meter.is_null();
    reply["meter"] = std::move(meter);
    reply["fresh"] = fresh;
    reply["app"] = mic && reading.level ? json_float(*reading.level) : JsonValue();
    reply["app_err"] = mic && reading.error ? JsonValue(*reading.error) : JsonValue();
    reply["plugin"] = std::move(plugin);
    reply["rec"] = rec;
    reply["rec_ready"] = ready;
    return reply;
}

JsonValue voz_live_json(Backend& backend) { return voz_live_json_at(backend, unix_ms); }

std::vector<std::int16_t> demo_clip(bool after) {
    std::vector<std::int16_t> out;
    out.reserve(kDemoSamples);
    std::uint32_t u = 1;
    for (std::size_t i = 0; i < kDemoSamples; ++i) {
        const float t = static_cast<float>(i) / 16000.0f;
        // A 180 Hz tone (1130.97 is 2 * pi * 180) sounds for the first 0.8 s of every 1.25 s, four
        // bursts in the clip.
        const float tone = std::fmod(t, 1.25f) < 0.8f ? 0.2f * std::sin(t * 1130.9734f) : 0.0f;
        float v;
        if (after) {
            v = tone * 1.5f;
        } else {
            // Starting from a fixed seed, the noise is identical on each call. The top 24 bits
            // scale to -1..1, then to 1% of full scale.
            u = u * 1664525u + 1013904223u;
            const float noise = (static_cast<float>(u >> 8) * (1.0f / 8388608.0f) - 1.0f) * 0.01f;
            v = tone + noise;
        }
        v = std::clamp(v, -1.0f, 1.0f) * 32767.0f;
        v = std::clamp(v, -32768.0f, 32767.0f);
        out.push_back(static_cast<std::int16_t>(v));
    }
    return out;
}

std::string wav_mono16_bytes(std::uint32_t rate, const std::vector<std::int16_t>& samples) {
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so it is 36 plus the data: 80,000 samples
    // give 160,036 in a file of 160,044 bytes.
    put_u32(out, 36 + data_bytes);
    out += "WAVE";
    out += "fmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, rate);
    put_u32(out, rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

std::optional<std::string> voz_clip_wav_at(Backend& backend, const std::string& which, std::uint64_t id,
                                           const UnixMsFn& clock) {
    if ((which != "antes" && which != "despues") || id == 0) return std::nullopt;
    const bool after = which == "despues";
    AudioPlatform& pf = backend.platform();
    if (pf.is_demo()) {
        const std::uint64_t now = clock();
        if (now < id || now - id < kDemoClipDelayMs) return std::nullopt;
        return wav_mono16_bytes(kDemoRate, demo_clip(after));
    }
    // No request is passed, so fetching a clip cannot start a new recording.
    const auto status = pf.voz_status(clock() + 3000, std::nullopt);
    if (!status || !uint_member_is(*status, "rec_done", id)) return std::nullopt;
    // The block is writable by any local program: a count or rate no plug-in
    // can publish means a corrupt block, never a clip.
    const JsonValue& rec_n = json_get_or_null(*status, "rec_n");
    if (rec_n.is_number() && (rec_n.get<double>() <= 0 || rec_n.get<double>() > qvvoz::kVozShmMaxSamples))
        return std::nullopt;
    const auto recording = pf.voz_recording(after);
    // The size is checked again on the samples really returned: rec_n comes from an earlier call,
    // and the test above lets a missing one through.
    if (!recording || recording->samples.empty() || recording->samples.size() > qvvoz::kVozShmMaxSamples ||
        recording->rate < kVozMinRate || recording->rate > kVozMaxRate)
        return std::nullopt;
    return wav_mono16_bytes(recording->rate, recording->samples);
}

std::optional<std::string> voz_clip_wav(Backend& backend, const std::string& which, std::uint64_t id) {
    return voz_clip_wav_at(backend, which, id, unix_ms);
}

} // namespace qva
