// Microphone self-diagnosis (POST and GET /api/voz/diag): a thread rewrites
// the configuration three times with a known change of level on the capture
// device and compares what the program's own meter reads at each step.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "backend.h"
#include "voz_diag_record.h"
#include "voz_meters.h"

namespace qva {

// What the diagnosis needs of the outside world, so tests run it in
// milliseconds: the clock, the sleep between readings, the thread starter
// (false when no thread could be started) and the log.
struct VozDiagEnv {
    UnixMsFn clock = unix_ms;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<bool(std::function<void()>)> start_thread;
    std::function<void(std::string_view)> log;
};
// Real clock, sleep, detached threads and the program's log.
VozDiagEnv default_voz_diag_env();

// POST /api/voz/diag: starts a run unless one is running.
JsonValue voz_diag_post(Backend& backend);
JsonValue voz_diag_post_with(Backend& backend, VozDiagRecord& record, const VozDiagEnv& env);

// GET /api/voz/diag: {ok, running, step, result}.
JsonValue voz_diag_get();
JsonValue voz_diag_get_from(VozDiagRecord& record);

// The thread's body.
void voz_diagnose(std::shared_ptr<Backend> backend, VozDiagRecord& record, const VozDiagEnv& env);

// Sets the step and its label, then applies the configuration under the
// state lock; answers the apply's error.
std::optional<std::string> diag_set_step(Backend& backend, VozDiagRecord& record, std::uint8_t step,
                                         const std::string& label);

// The quit sequence's part: no diagnosis starts or writes a measuring step
// any more, and when one was under way the normal configuration is written
// again (a measuring one would stay in force for every program after the
// end, the microphone at -40 dB).
void end_voz_diagnosis(Backend& backend, VozDiagRecord& record);

// Median of the levels read every 100 ms for `duration_ms` (the upper middle
// for an even count); none when the meter read nothing.
std::optional<double> measure_level(Backend& backend, const std::string& mic_id, int duration_ms,
                                    const VozDiagEnv& env);

// The plug-in's heartbeat is younger than 3000 ms.
bool beat_is_fresh(double beat_ms, std::uint64_t now_ms);

// The verdict id of a completed run.
std::string diag_verdict(std::optional<double> base, std::optional<double> native, std::optional<double> vst,
                         bool shm);

// The log line of a completed run.
std::string diag_log_line(const std::string& mic, std::optional<double> base, std::optional<double> native,
                          std::optional<double> vst, bool shm, const std::string& verdict);

} // namespace qva
