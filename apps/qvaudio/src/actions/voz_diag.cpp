/*
 * Finds out where the microphone filter chain breaks by measuring the input level three times:
 * unfiltered, with a known Equalizer APO cut, and with a known QV Voz cut. Each step is written to
 * the shared VozDiagRecord and takes effect through an apply of the chain; the drops from the
 * first level give the verdict. A post starts the run on its own thread, and gets poll the record
 * under its mutex. At the end, or at shutdown, the step returns to 0 and the chain is applied once
 * more to leave the measuring setup.
 */
#include "voz_diag.h"

#include <algorithm>
#include <cmath>
#include <system_error>
#include <thread>
#include <vector>

#include "app_log.h"
#include "backend_values.h"
#include "thread_start.h"
#include "voz_apo.h"
#include "voz_settings.h"

namespace qva {

namespace {

constexpr std::string_view kStep1 = "sin filtros";
constexpr std::string_view kStep2 = "Equalizer APO \u221240 dB";
constexpr std::string_view kStep3 = "QV Voz \u221230 dB";

JsonValue opt_level(std::optional<double> v) { return v ? json_float(*v) : JsonValue(); }

// An absent level reads "None" and a present one "Some(-42.0)"; the added ".0" keeps whole numbers
// recognisable as decimals.
std::string level_text(std::optional<double> v) {
    if (!v) return "None";
    std::string s = voz_number_text(*v);
    if (s.find('.') == std::string::npos && std::isfinite(*v)) s += ".0";
    return "Some(" + s + ")";
}

JsonValue short_result(const char* verdict) {
    JsonValue r = JsonValue::object();
    r["verdict"] = verdict;
    return r;
}

} // namespace

// The real clock, sleep, thread start and log. The diagnosis reaches these through the environment
// alone, so a caller can run it with others.
VozDiagEnv default_voz_diag_env() {
    VozDiagEnv env;
    env.clock = unix_ms;
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    env.start_thread = [](std::function<void()> fn) {
        return start_detached_thread(std::move(fn));
    };
    env.log = [](std::string_view line) { log_line(line); };
    return env;
}

// With a beat at 10000, a clock of 12999 is still fresh and 13000 is not. Subtracting as doubles
// makes a beat later than the clock negative, hence fresh, where unsigned numbers would wrap to a
// huge age.
bool beat_is_fresh(double beat_ms, std::uint64_t now_ms) { return static_cast<double>(now_ms) - beat_ms < 3000.0; }

// Checks the chain from its start, so the first failing stage names the verdict. The limits are
// half of the expected cuts, 20 of 40 dB and 15 of 30 dB, which leaves room for a varying input.
// Levels of -30, -69 and -59 drop by 39 and 29 and pass both; a second level of -45 drops by only
// 15 and gives "apo_no_procesa".
std::string diag_verdict(std::optional<double> base, std::optional<double> native, std::optional<double> vst,
                         bool shm) {
    if (!base) return "sin_senal";
    if (!native || *base - *native < 20.0) return "apo_no_procesa";
    if (!vst || *base - *vst < 15.0) return "vst_no_carga";
    if (!shm) return "vst_sin_medidor";
    return "todo_ok";
}

std::string diag_log_line(const std::string& mic, std::optional<double> base, std::optional<double> native,
                          std::optional<double> vst, bool shm, const std::string& verdict) {
    return "QV Voz diagnóstico (" + mic + "): base " + level_text(base) + " dB, Equalizer APO \u221240 \u2192 " +
           level_text(native) + ", QV Voz \u221230 \u2192 " + level_text(vst) + ", memoria " +
           (shm ? "true" : "false") + " \u2192 " + verdict;
}

// Publishes the step first and applies second, because the apply has to find the new step in the
// record. The record's mutex is released before the state lock is taken, so the two are not
// nested. An empty result means success.
std::optional<std::string> diag_set_step(Backend& backend, VozDiagRecord& record, std::uint8_t step,
                                         const std::string& label) {
    {
        std::lock_guard<std::mutex> lock(record.mu);
        // Tested under the same mutex that end_voz_diagnosis uses to set it, so no step can begin
        // once shutdown has reset the record.
        if (record.closed) return std::string("QV Audio se est\xC3\xA1 cerrando.");
        record.step = step;
        record.label = label;
    }
    auto guard = backend.lock_state();
    EqapoApplyResult result = backend.chain().apply_eqapo(backend, *guard);
    return result.error;
}

// Takes one reading per 100 ms and returns the median, which a short cough or click hardly moves.
// A duration of 1500 gives 15 readings, of which the one at index 7 after sorting is used; with an
// even count it is the higher of the middle two. Failed readings are left out, and without a
// single good one there is no level.
std::optional<double> measure_level(Backend& backend, const std::string& mic_id, int duration_ms,
                                    const VozDiagEnv& env) {
    const int readings = duration_ms / 100;
    std::vector<double> levels;
    for (int i = 0; i < readings; ++i) {
        const MicLevelReading r = backend.platform().mic_level(mic_id);
        if (r.level) levels.push_back(*r.level);
        env.sleep(std::chrono::milliseconds(100));
    }
    if (levels.empty()) return std::nullopt;
    std::sort(levels.begin(), levels.end());
    return levels[levels.size() / 2];
}

// Runs on the diagnosis thread and takes over eight seconds when all steps succeed, so the state
// lock is held only for reading the settings and for each apply, not while measuring.
void voz_diagnose(std::shared_ptr<Backend> backend, VozDiagRecord& record, const VozDiagEnv& env) {
    JsonValue settings;
    {
        auto guard = backend->lock_state();
        settings = normalize_voz(json_get_or_null(guard->state_doc, "voz"));
    }
    JsonValue result;
    // Runs the measuring steps; any early end leaves its short result.
    [&] {
        const auto mic = resolve_microphone(backend->platform(), settings);
        if (!mic) {
            result = short_result("sin_mic");
            return;
        }
        const std::string& id = mic->first;
        if (auto err = diag_set_step(*backend, record, 1, std::string(kStep1))) {
            result = short_result("error");
            result["error"] = *err;
            return;
        }
        // The level of this first second is thrown away: it gives the changed chain time to settle
        // before the measurement that counts. The later steps do the same.
        measure_level(*backend, id, 1000, env);
        const auto base = measure_level(*backend, id, 1500, env);
        // One more reading while the unfiltered step is still set. Only its error is used,
        // reported beside the verdict without influencing it.
        const MicLevelReading after_base = backend->platform().mic_level(id);

        if (diag_set_step(*backend, record, 2, std::string(kStep2))) {
            result = short_result("error");
            return;
        }
        measure_level(*backend, id, 1000, env);
        const auto native = measure_level(*backend, id, 1500, env);

        if (diag_set_step(*backend, record, 3, std::string(kStep3))) {
            result = short_result("error");
            return;
        }
        // Settling lasts 1500 ms here instead of 1000, giving the plugin step more time before its
        // level counts.
        measure_level(*backend, id, 1500, env);
        const auto vst = measure_level(*backend, id, 1500, env);

        const auto status = backend->platform().voz_status(env.clock() + 3000, std::nullopt);
        bool shm = false;
        // Without a status or a numeric beat the memory counts as not alive, which matters for the
        // verdict only when both level drops were large enough.
        if (status) {
            const JsonValue& beat = json_get_or_null(*status, "beat");
            shm = beat.is_number() && beat_is_fresh(beat.get<double>(), env.clock());
        }
        const std::string verdict = diag_verdict(base, native, vst, shm);
        if (env.log) env.log(diag_log_line(mic->second, base, native, vst, shm, verdict));
        result = JsonValue::object();
        result["verdict"] = verdict;
        result["base"] = opt_level(base);
        result["native"] = opt_level(native);
        result["vst"] = opt_level(vst);
        result["shm"] = shm;
        result["mic"] = mic->second;
        result["app_err"] = after_base.error ? JsonValue(*after_base.error) : JsonValue();
    }();
    {
        // Reached by the early ends too, since they return only from the lambda. The step must be
        // 0 before the apply below, or that apply would set up the last measuring step again.
        std::lock_guard<std::mutex> lock(record.mu);
        record.running = false;
        record.step = 0;
        record.result = std::move(result);
    }
    auto guard = backend->lock_state();
    backend->chain().apply_eqapo(*backend, *guard);
}

// Starts a run unless one is under way, in which case the reply is the same as for a fresh start.
// The thread refers to the record itself, which must therefore outlive it, while the environment
// is copied.
JsonValue voz_diag_post_with(Backend& backend, VozDiagRecord& record, const VozDiagEnv& env) {
    JsonValue reply = JsonValue::object();
    // The thread holds the Backend until it ends; none is left while the
    // program shuts down.
    std::shared_ptr<Backend> strong = backend.weak().lock();
    {
        std::lock_guard<std::mutex> lock(record.mu);
        if (record.running) {
            reply["ok"] = true;
            reply["running"] = true;
            return reply;
        }
        if (!strong || record.closed) {
            reply["ok"] = false;
            return reply;
        }
        // Set before the thread starts and under the mutex, so two posts at once can't start two
        // runs. The old result is cleared so that polling does not show it as the new one.
        record.running = true;
        record.result.reset();
        record.label = "inicio";
    }
    if (!env.start_thread([strong, &record, env] { voz_diagnose(strong, record, env); })) {
        // Left running, the record would refuse every later run.
        std::lock_guard<std::mutex> lock(record.mu);
        record.running = false;
        record.step = 0;
        record.label.clear();
        reply["ok"] = false;
        return reply;
    }
    reply["ok"] = true;
    reply["running"] = true;
    return reply;
}

// Takes the state lock itself, after releasing the record's mutex. Once closed, the record refuses
// new runs and further steps; a run that is measuring ends with an error at its next step change.
void end_voz_diagnosis(Backend& backend, VozDiagRecord& record) {
    bool was_running;
    {
        std::lock_guard<std::mutex> lock(record.mu);
        record.closed = true;
        // The step is checked besides the flag, so a measuring step left in the record also leads
        // to the restoring apply.
        was_running = record.running || record.step != 0;
        record.step = 0;
    }
    // An apply of a measuring step that is under way ends before this one
    // starts; every apply after it reads step 0.
    if (was_running) {
        auto guard = backend.lock_state();
        backend.chain().apply_eqapo(backend, *guard);
    }
}

JsonValue voz_diag_post(Backend& backend) {
    return voz_diag_post_with(backend, voz_diag_record(), default_voz_diag_env());
}

// A snapshot under the mutex. "step" is the label text, not the number, and "result" stays null
// until a run has stored one.
JsonValue voz_diag_get_from(VozDiagRecord& record) {
    std::lock_guard<std::mutex> lock(record.mu);
    JsonValue reply = JsonValue::object();
    reply["ok"] = true;
    reply["running"] = record.running;
    reply["step"] = record.label;
    reply["result"] = record.result ? *record.result : JsonValue();
    return reply;
}

JsonValue voz_diag_get() { return voz_diag_get_from(voz_diag_record()); }

} // namespace qva
