/*
 * Joins the configuration folder reported by the platform with the Backend's install and data
 * folders into one EqapoLayout, and hands paths from it to the audio chain when the integration is
 * removed. Each call asks the platform again, so a layout reflects the installation at that
 * moment.
 */
#include "eqapo_layout.h"

#include "audio_chain.h"
#include "backend.h"
#include "backend_values.h"
#include "sys.h"

namespace qva {

std::filesystem::path shipped_plugin(const std::filesystem::path& install_dir, std::string_view name) {
    return install_dir / "dsp" / (std::string(name) + ".dll");
}

std::optional<EqapoLayout> eqapo_layout(Backend& backend) {
    const std::optional<JsonValue> paths = backend.platform().eqapo_paths();
    if (!paths) return std::nullopt;
    return EqapoLayout{utf8_path(value_str(json_get_or_null(*paths, "config"))), backend.install_dir(),
                       backend.data_dir()};
}

std::optional<std::string> remove_eqapo_integration(Backend& backend) {
    const std::optional<EqapoLayout> layout = eqapo_layout(backend);
    if (!layout) return std::nullopt;
    return backend.chain().remove_integration(layout->config_dir, layout->config_txt(), layout->include_file(),
                                              layout->backup_dir());
}

}  // namespace qva
