// The audio chain as the backend sees it: writing the current settings into
// Equalizer APO's configuration, and undoing the program's integration.
// Both are called with the Backend state lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qva {

class Backend;
struct BackendState;

// Outcome of apply_eqapo: success with the config.txt lines of Equalizer
// APO's factory example switched off in this call (often none), or the
// failure text shown to the user unchanged.
struct EqapoApplyResult {
    std::optional<std::string> error;
    std::vector<std::string> disabled_lines;

    bool ok() const { return !error.has_value(); }
    static EqapoApplyResult success(std::vector<std::string> lines = {}) {
        EqapoApplyResult r;
        r.disabled_lines = std::move(lines);
        return r;
    }
    static EqapoApplyResult failure(std::string text) {
        EqapoApplyResult r;
        r.error = std::move(text);
        return r;
    }
};

class AudioChain {
public:
    virtual ~AudioChain() = default;

    // Writes the settings of state.state_doc (through effective_settings)
    // into Equalizer APO. Before it writes config.txt and the include file it
    // sets state.last_device / last_channels / last_rate; a failure before
    // that point leaves them unchanged.
    virtual EqapoApplyResult apply_eqapo(Backend& backend, BackendState& state) = 0;

    // Restores config.txt (from the backup when there is one) and deletes the
    // include file and the program's folders. none on success, else the error.
    virtual std::optional<std::string> remove_integration(const std::filesystem::path& config_dir,
                                                          const std::filesystem::path& config_txt,
                                                          const std::filesystem::path& include_file,
                                                          const std::filesystem::path& backup_dir) = 0;
};

} // namespace qva
