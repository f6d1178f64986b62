// Backend: the one shared context of the program's backend. It knows the
// folders and document paths, holds the AudioPlatform and the audio chain,
// and guards the mutable BackendState (the three settings documents and the
// run-time flags) behind the state lock. The event queue, the overlay link
// and the start-with-Windows listener each have a lock of their own; no code
// takes one of these locks while holding another.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_chain.h"
#include "audio_platform.h"
#include "server_events.h"

namespace qva {

// The outcome of binding one hotkey.
struct HotkeyRegistration {
    std::string action;  // "preset_next" or "ab"
    bool ok = false;
    std::string msg;
};

// What start-up hands over to the overlay window: its stop flag, its error
// text (empty while the overlay works) and its window-handle slot.
struct OverlayErrorText {
    std::mutex mu;
    std::string text;
};
struct OverlayLink {
    std::shared_ptr<std::atomic<bool>> stop_flag;
    std::shared_ptr<OverlayErrorText> error_text;
    std::shared_ptr<std::atomic<std::uintptr_t>> window_slot;
};

using AutostartListener = std::shared_ptr<const std::function<void()>>;

// Reached only with the state lock held.
struct BackendState {
    JsonValue state_doc = JsonValue::object();
    JsonValue prefs_doc = JsonValue::object();
    JsonValue history_doc = JsonValue::object();
    std::vector<HotkeyRegistration> hotkey_results;
    JsonValue party_report = initial_party_report();
    std::optional<JsonValue> last_device;
    std::int64_t last_channels = 0;
    std::int64_t last_rate = 0;
    std::optional<std::chrono::steady_clock::time_point> voz_beat_at;
    std::uint64_t voz_beat_rec = 0;
    double party_reported_at = 0.0;
    std::uint64_t rec_id = 0;
    bool ab_bypass = false;
    bool party_active = false;
    // 2 no apply tried at start, 1 applied, 0 failed.
    std::uint8_t startup_apply = 2;
    // What the state view keeps between calls (its own business; under the state lock).
    std::shared_ptr<struct StateViewCache> view_cache;

    static JsonValue initial_party_report();
};

// The three documents as loaded and migrated before the Backend exists.
struct LoadedDocuments {
    JsonValue state_doc;
    JsonValue prefs_doc;
    JsonValue history_doc;
};

struct BackendInit {
    std::filesystem::path install_dir;
    std::filesystem::path data_dir;
    JsonValue app_config = JsonValue::object();
    AudioPlatformPtr platform;
    std::shared_ptr<AudioChain> chain;
    LoadedDocuments documents;
};

class Backend;

// Exclusive access to the BackendState for as long as the guard lives.
class StateGuard {
public:
    BackendState& operator*() const { return *state_; }
    BackendState* operator->() const { return state_; }
    BackendState& get() const { return *state_; }

private:
    friend class Backend;
    StateGuard(std::mutex& mu, BackendState& state) : lock_(mu), state_(&state) {}
    std::unique_lock<std::mutex> lock_;
    BackendState* state_;
};

class Backend : public std::enable_shared_from_this<Backend> {
public:
    // Builds the shared Backend: document paths from the data folder, the
    // run-time fields at their start values, an empty event queue.
    static std::shared_ptr<Backend> create(BackendInit init);

    const std::filesystem::path& install_dir() const { return install_dir_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& state_path() const { return state_path_; }
    const std::filesystem::path& prefs_path() const { return prefs_path_; }
    const std::filesystem::path& history_path() const { return history_path_; }
    const JsonValue& app_config() const { return app_config_; }
    AudioPlatform& platform() const { return *platform_; }
    const AudioPlatformPtr& platform_ptr() const { return platform_; }
    AudioChain& chain() const { return *chain_; }

    std::weak_ptr<Backend> weak() { return weak_from_this(); }

    StateGuard lock_state() { return StateGuard(state_mu_, state_); }

    EventQueue& events() { return events_; }

    // The clock that stamps events and undo points; tests put their own in
    // place before the Backend is shared.
    double now() const { return clock_ ? clock_() : now_seconds(); }
    void set_clock(std::function<double()> clock) { clock_ = std::move(clock); }

    // Overlay link, under its own lock.
    void set_overlay_link(OverlayLink link);
    std::optional<OverlayLink> overlay_link() const;
    std::optional<OverlayLink> take_overlay_link();

    // Start-with-Windows listener, under its own lock; notify calls it after
    // the lock is released and does nothing when none is set.
    void set_autostart_listener(AutostartListener listener);
    void notify_autostart_listener();

private:
    Backend() = default;

    std::filesystem::path install_dir_;
    std::filesystem::path data_dir_;
    std::filesystem::path state_path_;
    std::filesystem::path prefs_path_;
    std::filesystem::path history_path_;
    JsonValue app_config_;
    AudioPlatformPtr platform_;
    std::shared_ptr<AudioChain> chain_;
    std::function<double()> clock_;

    std::mutex state_mu_;
    BackendState state_;

    EventQueue events_;

    mutable std::mutex overlay_mu_;
    std::optional<OverlayLink> overlay_link_;

    std::mutex listener_mu_;
    AutostartListener autostart_listener_;
};

// Runs fn with the Backend when a weak holder can still reach it; does
// nothing once the last strong reference is gone.
template <typename Fn>
bool with_backend(const std::weak_ptr<Backend>& weak, Fn&& fn) {
    if (auto strong = weak.lock()) {
        fn(*strong);
        return true;
    }
    return false;
}

} // namespace qva
