/*
 * Turns the request's action text into one platform call, opening either the download page or the
 * device selector, and reports the outcome in the reply. No backend state is read or changed.
 */
#include "eqapo_actions.h"

#include "backend_values.h"
#include "state_view.h"

namespace qva {

JsonValue eqapo_post(Backend& backend, const JsonValue& body) {
    const JsonValue& action_v = json_get_or_null(body, "action");
    const std::string action = action_v.is_string() ? action_v.get<std::string>() : std::string();
    AudioPlatform& pf = backend.platform();
    const std::optional<JsonValue> paths = pf.eqapo_paths();
    JsonValue reply = JsonValue::object();
    if (action == "download") {
        pf.shell_open(kEqapoDownloadUrl);
        reply["ok"] = true;
        reply["msg"] = "Se abrió la página oficial de Equalizer APO. Instálalo y marca tus audífonos.";
        return reply;
    }
    // Without known install paths a selector request falls through to the bare ok = false below,
    // the same answer an unknown or non-text action gets.
    if (action == "selector" && paths && json_truthy(*paths)) {
        const bool ok = pf.open_eqapo_selector(*paths);
        reply["ok"] = ok;
        reply["msg"] = ok ? "Marca tus audífonos en la lista y acepta. Windows pedirá reiniciar."
                          : "No encontré el selector de dispositivos de Equalizer APO.";
        return reply;
    }
    reply["ok"] = false;
    return reply;
}

} // namespace qva
