/*
 * Plugs the free functions apply_eqapo and remove_integration into the AudioChain interface, so
 * the Backend needs no knowledge of Equalizer APO.
 */
#include "eqapo_chain.h"

#include "plugin_deploy.h"

namespace qva {

EqapoApplyResult EqapoChain::apply_eqapo(Backend& backend, BackendState& state) {
    // The qva:: prefix is required: inside the class the bare name finds the member with two
    // parameters and hides the free function.
    return qva::apply_eqapo(backend, state, options_);
}

std::optional<std::string> EqapoChain::remove_integration(const std::filesystem::path& config_dir,
                                                          const std::filesystem::path& config_txt,
                                                          const std::filesystem::path& include_file,
                                                          const std::filesystem::path& backup_dir) {
    return qva::remove_integration(config_dir, config_txt, include_file, backup_dir);
}

std::shared_ptr<AudioChain> make_eqapo_chain() { return std::make_shared<EqapoChain>(); }

}  // namespace qva
