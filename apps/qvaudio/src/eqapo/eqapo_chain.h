// The real audio chain of the program: Equalizer APO's configuration written
// by apply_eqapo and undone by remove_integration.
#pragma once

#include <memory>

#include "audio_chain.h"
#include "eqapo_apply.h"

namespace qva {

class EqapoChain final : public AudioChain {
public:
    explicit EqapoChain(EqapoOptions options = {}) : options_(std::move(options)) {}

    EqapoApplyResult apply_eqapo(Backend& backend, BackendState& state) override;
    std::optional<std::string> remove_integration(const std::filesystem::path& config_dir,
                                                  const std::filesystem::path& config_txt,
                                                  const std::filesystem::path& include_file,
                                                  const std::filesystem::path& backup_dir) override;

private:
    EqapoOptions options_;
};

// The chain start-up hands to the Backend (the diagnosis step comes from the
// process-wide diagnosis record).
std::shared_ptr<AudioChain> make_eqapo_chain();

}  // namespace qva
