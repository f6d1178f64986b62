/*
 * Holds the updater's state for each data folder and turns it into the status answer.
 * update_state_for finds or creates the one shared UpdateState of a folder, and make_state fills
 * it from the files of the update folder. After that the check and installation threads change it
 * through set_update_phase and save_update_state, while update_status_json reads it. The registry
 * has its own mutex and each state another; functions here that take a state's mutex must be
 * called without it held.
 */
#include "update_state.h"

#include <cmath>
#include <map>

#include "backend.h"
#include "canonical.h"
#include "product.h"
#include "json_text.h"
#include "link_target.h"
#include "manual_markup.h"
#include "party_activity.h"
#include "sys.h"
#include "version_hex.h"

namespace qva {

namespace {

std::mutex g_registry_mu;
// Nothing removes an entry, so a state lives until the program ends, whatever threads still hold
// it.
std::map<std::string, UpdateStatePtr>& registry() {
    static std::map<std::string, UpdateStatePtr> r;
    return r;
}

bool env_is_one(std::string_view name) {
    auto v = env_text(name);
    return v && *v == "1";
}

// A last check the program itself could have recorded: a finite time no later
// than now. Anything else (1e300, a date in the future, a text) would hold
// every start-up check back for good, so it reads as never checked.
JsonValue stored_last_check(const JsonValue& v, double now) {
    // With the clock at 1000000, a stored 2000000 becomes 0 and a check is due, whereas 900000 is
    // kept.
    if (v.is_number() && std::isfinite(v.get<double>()) && v.get<double>() <= now) return v;
    return 0;
}

// Release notes come back from the file as their text only: markup kept
// there could have been written by anyone, and the page shows it as it is.
// The status makes it again from the text.
void drop_stored_notes_html(JsonValue& latest) {
    if (!latest.is_object()) return;
    auto changes = latest.find("changes");
    if (changes == latest.end() || !changes->is_array()) return;
    for (auto& entry : *changes)
        if (entry.is_object()) entry.erase("notes_html");
}

// Every text of a stored apply result, cut to a length the page can show.
void cut_stored_texts(JsonValue& v) {
    if (v.is_string()) {
        auto& text = v.get_ref<std::string&>();
        if (text.size() <= kStoredTextLimit) return;
        // Steps back over continuation bytes so that no UTF-8 character is split. If a three-byte
        // character starts one byte before the limit, the cut moves back to its first byte and the
        // whole character goes. The ellipsis is added beyond the limit.
        std::size_t cut = kStoredTextLimit;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        text.resize(cut);
        text += "\u2026";
        return;
    }
    if (v.is_array() || v.is_object())
        for (auto& item : v) cut_stored_texts(item);
}

// Runs once for each registry key, with the registry's mutex held. The phase and verified_in_run
// are not restored from the file, so a stored record has to be verified again before it is
// installed.
UpdateStatePtr make_state(const std::filesystem::path& data_dir, const std::filesystem::path& install_dir) {
    auto s = std::make_shared<UpdateState>();
    s->data_dir = data_dir;
    s->install_dir = install_dir;
    s->running_version = std::string(kAppVersion);
    const auto folder = update_folder(*s);
    (void)create_folders(folder);
    // A missing, unreadable or non-object file leaves the defaults, as if no check had been made.
    if (auto doc = read_json_file(folder / "estado.json"); doc && doc->is_object()) {
        auto member = [&](const char* key, JsonValue fallback) {
            auto it = doc->find(key);
            return it == doc->end() ? fallback : *it;
        };
        s->last_check = stored_last_check(member("last_check", 0), unix_now());
        s->latest = member("latest", nullptr);
        drop_stored_notes_html(s->latest);
        s->dismissed = member("dismissed", nullptr);
    }
    if (auto result = read_json_file(folder / "resultado.json")) {
        s->result = *result;
        cut_stored_texts(s->result);
        std::error_code ec;
        // Removed once read, so the result of an apply step is shown by the run that follows it
        // and not by later ones. A failed removal is ignored.
        std::filesystem::remove(folder / "resultado.json", ec);
    }
    s->dry_run = env_is_one("QV_UPD_DRY_RUN");
    return s;
}

bool latest_counts(const JsonValue& latest) { return latest.is_object() && !latest.empty(); }

const JsonValue& member_or_null(const JsonValue& o, const char* key) {
    static const JsonValue null_value;
    if (!o.is_object()) return null_value;
    auto it = o.find(key);
    return it == o.end() ? null_value : *it;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#x27;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace

// Joins the path's parts with single slashes, so spellings of one folder share a state:
// "/srv//qva/data/" and "/srv/qva/data" both give "/srv/qva/data". Letter case and ".." are kept
// as they are, so those spellings stay apart.
std::string update_registry_key(const std::filesystem::path& data_dir) {
    std::string key;
    for (const auto& part : data_dir) {
        std::string p = path_utf8(part);
        if (p.empty() || p == "/" || p == "\\") {
            // A root part counts only at the front; after a drive such as "C:" it is skipped, and
            // the next part brings the slash.
            if (key.empty() && (p == "/" || p == "\\")) key = "/";
            continue;
        }
        if (!key.empty() && key.back() != '/') key += '/';
        key += p;
    }
    return key;
}

UpdateStatePtr update_state_for(const std::filesystem::path& data_dir, const std::filesystem::path& install_dir) {
    std::lock_guard lock(g_registry_mu);
    auto& entry = registry()[update_registry_key(data_dir)];
    // Created under the lock, so two first callers get the same state. The install folder matters
    // only on that first call; later ones for the same data folder get the state as it is.
    if (!entry) entry = make_state(data_dir, install_dir);
    return entry;
}

UpdateStatePtr update_state_for_root(Backend& backend) {
    return update_state_for(backend.data_dir(), backend.install_dir());
}

std::filesystem::path update_folder(const UpdateState& state) { return state.data_dir / "actualizacion"; }

bool update_phase_running(std::string_view phase) {
    // "checking" is not among them: an installation may begin during a check, and the check then
    // leaves the phase alone.
    return phase == "downloading" || phase == "verifying" || phase == "installing";
}

void set_update_phase(UpdateState& state, std::string_view phase, std::optional<std::uint32_t> pct,
                      std::string_view msg) {
    std::lock_guard lock(state.mu);
    state.phase = std::string(phase);
    // Without a value the earlier percentage stays, which is how "verifying" goes on showing the
    // download's last figure.
    if (pct) state.pct = *pct;
    state.msg = std::string(msg);
}

void save_update_state(UpdateState& state) {
    // Held through the write as well, so two saves cannot mix in the file. Only the three members
    // below are kept; a failed write is ignored and the state in memory stays valid.
    std::lock_guard lock(state.mu);
    const auto folder = update_folder(state);
    (void)create_folders(folder);
    JsonValue doc = JsonValue::object();
    doc["last_check"] = state.last_check;
    doc["latest"] = state.latest;
    doc["dismissed"] = state.dismissed;
    (void)write_file_bytes(folder / "estado.json", json_compact(doc));
}

JsonValue config_update_check(Backend& backend) {
    auto guard = backend.lock_state();
    const JsonValue& v = member_or_null(guard->prefs_doc, "update_check");
    // A preference never set means on. Any other value is handed back as stored, so callers test
    // it with json_truthy.
    if (v.is_null()) return true;
    return v;
}

std::string release_notes_html(std::string_view markup) {
    // The same markup as the manual, with the same escaping and link rules.
    return render_manual_blocks(markup).html;
}

JsonValue update_status_json(UpdateState& state, Backend& backend) {
    // Read before the state's mutex is taken, because it takes the backend's lock; this way the
    // two are not held together.
    JsonValue autocheck = config_update_check(backend);
    std::error_code ec;
    const bool exe = std::filesystem::exists(state.install_dir / "qvaudio.exe", ec);
    std::lock_guard lock(state.mu);
    const bool blocked = party_activity().blocks_updates(state.monotonic());
    const bool counts = latest_counts(state.latest);
    bool newer = false;
    if (counts) {
        // Compared on each read and not taken from the phase: once the published version is the
        // one running, the stored record stops being offered.
        newer = qvu::compare_versions(qvu::parse_version(qvu::canonical_value_str(member_or_null(state.latest, "version"))),
                                      qvu::parse_version(state.running_version)) > 0;
    }
    if (newer) {
        auto it = state.latest.find("changes");
        if (it != state.latest.end() && it->is_array()) {
            for (auto& entry : *it) {
                // The markup is rendered once and kept in the state's own record, which is why
                // this needs the mutex. Saved copies of it are dropped when the file is read back.
                if (!entry.is_object() || entry.contains("notes_html")) continue;
                const JsonValue& md = member_or_null(entry, "md");
                entry["notes_html"] = release_notes_html(md.is_string() ? md.get<std::string>() : std::string());
            }
        }
    }
    // A version signed by an earlier run counts as installable: the
    // installation verifies the document again before it downloads anything.
    const JsonValue& signed_member = member_or_null(state.latest, "signed");
    const bool is_signed = newer && json_truthy(signed_member);
    JsonValue out = JsonValue::object();
    out["current"] = state.running_version;
    out["phase"] = (state.phase == "available" && !newer) ? std::string("uptodate") : state.phase;
    out["pct"] = state.pct;
    out["msg"] = state.msg;
    out["auto"] = autocheck;
    out["last_check"] = state.last_check;
    out["available"] = newer;
    out["latest"] = newer ? state.latest : JsonValue(nullptr);
    out["dismissed"] = state.dismissed;
    // Needs qvaudio.exe in the install folder too, so a run from a folder without it can show a
    // new version but not install it.
    out["can_install"] = is_signed && exe;
    out["blocked"] = blocked ? JsonValue(std::string(kPartyBlockedText)) : JsonValue(nullptr);
    out["result"] = state.result;
    const JsonValue& page = member_or_null(state.latest, "page");
    out["page"] = (counts && json_truthy(page)) ? page : JsonValue(std::string(MakerLinks::site_origin));
    return out;
}

// Takes `base` by value, so the caller's status stays unchanged.
JsonValue merge_json_maps(JsonValue base, const JsonValue& extra) {
    json_set_members(base, extra);
    return base;
}

}  // namespace qva
