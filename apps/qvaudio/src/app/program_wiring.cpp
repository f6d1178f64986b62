#include "program_wiring.h"

#include "app_log.h"
#include "audio_chain.h"
#include "backend.h"
#include "bindings.h"
#include "calibration.h"
#include "eqapo_chain.h"
#include "history.h"
#include "history_revert.h"
#include "autostart_actions.h"
#include "eqapo_actions.h"
#include "input_thread.h"
#include "legacy_cleanup.h"
#include "manual_loader.h"
#include "manual_page.h"
#include "manual_pdf.h"
#include "party_activity.h"
#include "party_actions.h"
#include "process_run.h"
#include "settings_apply.h"
#include "state_view.h"
#include "user_presets.h"
#include "voz_actions.h"
#include "voz_diag.h"
#include "voz_meters.h"
#include "update_actions.h"

namespace fs = std::filesystem;

namespace qva {

std::shared_ptr<AudioChain> program_audio_chain() { return make_eqapo_chain(); }

std::function<void()> startup_cleanup(const Backend& backend) {
    // The demo may run from an installed copy's folder: what the installed
    // instance made (its PDF profile record above all) is never its to touch.
    if (backend.platform().is_demo()) return {};
    return [data_dir = backend.data_dir()] {
        remove_stale_pdf_profile(system_pdf_seams(data_dir));
        legacy_cleanup(data_dir);
    };
}

void program_startup_hooks(Backend& backend) {
    // Leftovers of old versions, and the browser profile of a PDF export
    // that a former run could not finish, are removed beside the rest of
    // start-up; a thread that cannot start only leaves them for the next run.
    if (auto cleanup = startup_cleanup(backend)) start_named_thread("qva-limpieza", std::move(cleanup));
    start_input_bindings(backend);
}

RouteHandlers program_route_handlers() {
    RouteHandlers h;
    // GET
    h.state = [](Backend& b) { return state_view_locked(b); };
    h.history = [](Backend& b) { return history_get(b); };
    h.update_status = [](Backend& b) { return update_status_get(b); };
    h.voz_state = [](Backend& b, BackendState& s) { return voz_state_json(b, s); };
    h.voz_meter = [](Backend& b) { return voz_live_json(b); };
    h.voz_diag = [](Backend&) { return voz_diag_get(); };
    h.autostart = [](Backend& b) { return autostart_get(b); };
    h.voz_clip = [](Backend& b, const std::string& which, std::uint64_t id) { return voz_clip_wav(b, which, id); };
    h.manual = [](const std::filesystem::path& root, const std::string& lang) { return load_manual(root, lang); };
    h.manual_page = [](const RequestContext& c, std::string_view url) {
        return render_manual_page(c.root, query_param(url, "lang").value_or(default_lang()), manual_print_flag(url));
    };
    // POST
    h.apply = [](Backend& b, const JsonValue& body) { return apply_post(b, body); };
    h.prefs = [](Backend& b, const JsonValue& body) { return hotkeys_party_post(b, body); };
    h.eqapo = [](Backend& b, const JsonValue& body) { return eqapo_post(b, body); };
    h.update_action = [](Backend& b, const JsonValue& body) { return handle_update_action(b, body); };
    h.balance = [](Backend& b, const JsonValue& body) { return balance_post(b, body); };
    h.preview = [](Backend& b, const JsonValue& body) { return preview_post(b, body); };
    h.calibration = [](Backend& b, const JsonValue& body) { return calibration_post(b, body); };
    h.user_preset = [](Backend& b, const JsonValue& body) { return user_preset_post(b, body); };
    h.history_revert = [](Backend& b, const JsonValue& body) { return history_revert_post(b, body); };
    h.autostart_set = [](Backend& b, const JsonValue& body) { return autostart_post(b, body); };
    h.voz_settings = [](Backend& b, const JsonValue& body) { return voz_settings_post(b, body); };
    h.party_state = [](Backend& b, const JsonValue& body) { return party_state_post(b, body); };
    h.set_party_active = [](const JsonValue& body) { set_party_active(body); };
    h.toggle_ab = [](Backend& b, const JsonValue& on) { return toggle_ab(b, on); };
    h.voz_rec = [](Backend& b) { return voz_rec_post(b); };
    h.voz_diag_start = [](Backend& b) { return std::optional<JsonValue>(voz_diag_post(b)); };
    // The export's record lies in the instance's own data folder.
    h.manual_pdf = [](const RequestContext& c, const JsonValue& lang) {
        return export_manual_pdf(system_pdf_seams(c.backend ? c.backend->data_dir() : fs::path()), c.port, lang);
    };
    // Control Panel items ("mmsys.cpl" ...): "control" with the item as its
    // one argument, from the system folder and nowhere else. The demo has no
    // Control Panel and starts nothing.
    h.start_control = [](Backend& b, const std::string& item) -> std::optional<std::string> {
        if (b.platform().is_demo()) return std::string(kControlPanelDemoText);
        if (auto error = start_system_tool(SystemTool::control, {item})) {
            log_line("No se pudo abrir el panel de sonido de Windows: " + *error);
            return std::string(kControlPanelFailedText);
        }
        return std::nullopt;
    };
    return h;
}

}  // namespace qva
