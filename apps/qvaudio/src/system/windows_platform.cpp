/*
 * Answers device queries from the probe cache first; on a miss it sends a job to the audio worker
 * and waits up to the timeout the seam gives. Each job captures the audio seam and its arguments
 * by value, so it does not lean on the caller's stack frame if the wait ends early. What a failed
 * probe leaves in the cache differs from method to method. Hotkey, push-to-talk, meter and
 * shared-block calls skip both cache and worker and go to the records built in the constructor.
 */
#include "windows_platform.h"

#include <limits>

#include "eqapo_diag.h"

namespace qva {

namespace {
const char* kPackagesKey =
    "Software\\Classes\\Local Settings\\Software\\Microsoft\\Windows\\CurrentVersion\\AppModel\\Repository\\Packages";
}

// The members after seams_ are built from seams_, because the parameter has been moved from by
// then. Members initialise in declaration order, so seams_ must stay declared ahead of them in the
// class.
WindowsPlatform::WindowsPlatform(std::shared_ptr<JobSender> jobs, std::filesystem::path data_dir,
                                 WindowsPlatformSeams seams)
    : jobs_(std::move(jobs)),
      data_dir_(std::move(data_dir)),
      seams_(std::move(seams)),
      cache_(seams_.clock),
      meter_(seams_.meter_env ? make_mic_meter_state(*seams_.meter_env) : make_mic_meter_state()),
      hotkeys_(seams_.hotkey_os ? seams_.hotkey_os : default_hotkey_os()),
      ptt_(seams_.ptt_env ? *seams_.ptt_env : default_ptt_env()),
      voz_(seams_.voz_opener ? seams_.voz_opener : default_voz_block_opener()) {}

bool WindowsPlatform::is_demo() { return false; }
bool WindowsPlatform::can_deploy_plugins() { return true; }

ListAnswer WindowsPlatform::device_list(const std::string& flow) {
    const std::string key = probe_key("dev", flow);
    if (auto hit = cache_.get(key, 3); hit && hit->is_array()) return ListAnswer::of(std::move(*hit));
    auto audio = seams_.audio;
    auto reply = request_audio_job<ListAnswer>(
        jobs_.get(), [audio, flow] { return list_endpoints(*audio, flow); }, seams_.job_timeout());
    if (!reply) return ListAnswer::failure(kAudioNoAnswer);
    // Only a good list is stored, so after a failure the next call asks the worker again instead
    // of repeating the error.
    if (reply->ok()) cache_.put(key, reply->items);
    return std::move(*reply);
}

void WindowsPlatform::clear_probe_cache() { cache_.clear(); }

// Keeps two failures apart: no reply at all sets the fixed no-answer text, while a reply that
// failed passes on its own error. On success the error argument is left untouched.
std::optional<MixFormat> WindowsPlatform::mix_format_job(const std::string& endpoint_id, std::string& error) {
    auto audio = seams_.audio;
    auto reply = request_audio_job<Outcome<MixFormat>>(
        jobs_.get(), [audio, endpoint_id] { return query_mix_format(*audio, endpoint_id); }, seams_.job_timeout());
    if (!reply) {
        error = kAudioNoAnswer;
        return std::nullopt;
    }
    if (!reply->ok()) error = reply->error;
    return reply->value;
}

// Channel count and sample rate come from the same mix format query but are cached under separate
// kinds, so asking for both on a new endpoint costs two jobs.
std::int64_t WindowsPlatform::mix_field(const char* kind, const std::string& endpoint_id, std::int64_t fallback,
                                        bool channels) {
    const std::string key = probe_key(kind, endpoint_id);
    if (auto hit = cache_.get(key, 2)) {
        // This test must come before is_number_integer, which also holds for unsigned numbers and
        // would skip the range check. Values are stored as unsigned below, so a hit normally takes
        // this branch; one too large for int64 falls through to a new query.
        if (hit->is_number_unsigned()) {
            const auto u = hit->get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                return static_cast<std::int64_t>(u);
        } else if (hit->is_number_integer()) {
            return hit->get<std::int64_t>();
        }
    }
    std::string error;
    const auto fmt = mix_format_job(endpoint_id, error);
    const std::int64_t answer = fmt ? (channels ? fmt->channels : fmt->rate) : fallback;
    // The fallback is stored like a measured value: after a failed query, callers keep getting 2
    // channels or 48000 for as long as the entry is served.
    cache_.put(key, static_cast<std::uint64_t>(answer));
    return answer;
}

std::int64_t WindowsPlatform::device_channels(const std::string& endpoint_id) {
    return mix_field("ch", endpoint_id, 2, true);
}

std::int64_t WindowsPlatform::device_sample_rate(const std::string& endpoint_id) {
    return mix_field("rate", endpoint_id, 48000, false);
}

std::optional<std::string> WindowsPlatform::device_guid(const std::string& endpoint_id) {
    return last_guid_lower(endpoint_id);
}

EqapoLocator WindowsPlatform::locator() const {
    return EqapoLocator{seams_.registry, seams_.program_files, seams_.is_folder};
}

// Detection is run again on each call, with nothing kept in the probe cache.
std::optional<JsonValue> WindowsPlatform::eqapo_paths() { return read_eqapo_paths(locator()); }

JsonValue WindowsPlatform::eqapo_diagnose(const std::string& endpoint_id) {
    return eqapo_diagnose_to(*seams_.registry, endpoint_id, data_dir_);
}

std::optional<std::string> WindowsPlatform::eqapo_selector_path(const JsonValue& paths) {
    return find_eqapo_selector(paths, seams_.path_exists);
}

// The tool is looked up afresh and nothing is started when it is not found. Once it is found,
// paths must hold a string under "install", which is passed along to the starter.
bool WindowsPlatform::open_eqapo_selector(const JsonValue& paths) {
    auto tool = find_eqapo_selector(paths, seams_.path_exists);
    if (!tool) return false;
    return seams_.starter->start_detached(*tool, paths.at("install").get<std::string>());
}

JsonValue WindowsPlatform::spatial_sound_state(const std::string& endpoint_id) {
    const std::string key = probe_key("wsp", endpoint_id);
    if (auto hit = cache_.get(key, 3)) return std::move(*hit);
    auto audio = seams_.audio;
    auto reply = request_audio_job<JsonValue>(
        jobs_.get(), [audio, endpoint_id] { return probe_spatial_sound(*audio, endpoint_id); }, seams_.job_timeout());
    // With no reply, a state built from an empty reading stands in. It is cached too, so a worker
    // that did not answer is not asked again while the entry is served.
    JsonValue answer = reply ? std::move(*reply) : spatial_sound_state_json(std::nullopt, 0);
    cache_.put(key, answer);
    return answer;
}

// The three answers are kept in the cache as JSON true, false and null, where null stands for
// unknown. A cached null therefore returns kUnknown71 without sending a job.
int WindowsPlatform::supports_71(const std::string& endpoint_id) {
    const std::string key = probe_key("hw71", endpoint_id);
    if (auto hit = cache_.get(key, 30)) {
        if (hit->is_boolean()) return hit->get<bool>() ? kHas71 : kNo71;
        return kUnknown71;
    }
    auto audio = seams_.audio;
    auto reply = request_audio_job<int>(
        jobs_.get(), [audio, endpoint_id] { return probe_71_support(*audio, endpoint_id); }, seams_.job_timeout());
    // Only the two definite results are stored as a boolean; a missing reply or another number
    // ends up as null below.
    if (reply && (*reply == kNo71 || *reply == kHas71)) {
        cache_.put(key, *reply == kHas71);
        return *reply;
    }
    cache_.put(key, nullptr);
    return kUnknown71;
}

ListAnswer WindowsPlatform::spatial_formats() {
    const std::string key = "wspf";
    if (auto hit = cache_.get(key, 30); hit && hit->is_array()) return ListAnswer::of(std::move(*hit));
    auto names = seams_.registry->subkeys(RegRoot::CurrentUser, kPackagesKey, kRegDefaultView);
    // A failed registry listing is treated as no packages, so the caller gets a successful answer,
    // and that result is cached as well.
    JsonValue list = spatial_formats_from_packages(names.ok() ? *names.value : std::vector<std::string>{});
    cache_.put(key, list);
    return ListAnswer::of(std::move(list));
}

std::optional<std::string> WindowsPlatform::check_vst_dll(const std::string& path) {
    return seams_.check_vst_dll(path);
}

void WindowsPlatform::shell_open(const std::string& target) { seams_.shell_open(target); }

HotkeyAnswer WindowsPlatform::set_hotkey(const std::string& action, const std::string& combination,
                                         HotkeyCallback callback) {
    return set_hotkey_in(hotkeys_, action, combination, std::move(callback));
}

bool WindowsPlatform::set_ptt_key(const std::string& key, PttCallback callback) {
    return set_ptt_key_in(ptt_, key, std::move(callback));
}

std::optional<JsonValue> WindowsPlatform::voz_status(std::uint64_t keepalive_ms,
                                                     std::optional<std::uint64_t> rec_request) {
    return voz_status_for(voz_, keepalive_ms, rec_request);
}

std::optional<VozRecording> WindowsPlatform::voz_recording(bool after) { return voz_recording_for(voz_, after); }

// Reads through the meter state made in the constructor, so successive calls share it.
MicLevelReading WindowsPlatform::mic_level(const std::string& endpoint_id) {
    return mic_level_for(meter_, endpoint_id);
}

// Acts on the same table that set_hotkey fills.
void WindowsPlatform::clear_hotkeys() { clear_hotkeys_in(hotkeys_); }

}  // namespace qva
