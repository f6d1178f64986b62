// What start-up does with the backend: load and migrate the documents, build
// the Backend, apply the configuration once when something is switched on,
// and retry that apply a few times when it failed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include "backend.h"

namespace qva {

// Creates the data folder, loads and migrates the three documents, builds
// the Backend and runs the second half of the migration under its state lock.
std::shared_ptr<Backend> start_backend(const std::filesystem::path& root, const std::filesystem::path& data_dir,
                                       const JsonValue& app_config, AudioPlatformPtr platform,
                                       std::shared_ptr<AudioChain> chain);

// Whether the settings state is active or the microphone filters are on.
bool startup_wants_apply(const BackendState& state);

// The apply at start: when wanted, apply_eqapo under the state lock and
// startup_apply set to 1 or 0; otherwise it stays 2.
void startup_apply_once(Backend& backend);

// One pass of the retry thread: applies only when the apply at start failed
// and something is switched on. Returns true when this pass applied.
bool startup_apply_pass(Backend& backend);

inline constexpr int kStartupRetryPasses = 24;
inline constexpr std::chrono::seconds kStartupRetryInterval{5};

using SleepFn = std::function<void(std::chrono::milliseconds)>;

// The body of "qva-startup": 24 passes, each after a sleep; ends early once
// the Backend is gone.
void startup_apply_loop(std::weak_ptr<Backend> weak, const SleepFn& sleep);

} // namespace qva
