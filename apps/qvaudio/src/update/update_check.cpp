/*
 * Finds out whether a newer version is published and whether its manifest can be trusted for
 * installing. update_check_worker claims the "checking" phase, fetch_update_document does the
 * network work and validation without touching the state, and commit_update_check writes the
 * outcome under the state's mutex and saves it. The installer uses the same fetch and commit,
 * without the phase, to verify a stored record again. Problems travel as a reason text, and a
 * record is built only when the whole manifest passed.
 */
#include "update_check.h"

#include "canonical.h"
#include "ed25519.h"
#include "http_client.h"
#include "json_text.h"
#include "link_target.h"
#include "sys.h"
#include "version_hex.h"

namespace qva {

namespace {

const JsonValue& member_or_null(const JsonValue& o, const char* key) {
    static const JsonValue null_value;
    if (!o.is_object()) return null_value;
    auto it = o.find(key);
    return it == o.end() ? null_value : *it;
}

// An unreadable file, text that is not UTF-8 and text that does not decode all give no key, so
// load_update_key simply goes on to its next place.
std::optional<std::array<std::uint8_t, 32>> key_from_file(const std::filesystem::path& file) {
    std::string bytes;
    if (read_file_bytes(file, bytes)) return std::nullopt;
    if (utf8_error_text(bytes)) return std::nullopt;
    return qvu::hex32(bytes);
}

qvu::VersionList version_of(const JsonValue& v) { return qvu::parse_version(qvu::canonical_value_str(v)); }

// The outcome of one request: a reason, or the document.
struct Fetched {
    std::optional<JsonValue> doc;
    std::string reason;
};

Fetched fetch_document(const UpdateState& state) {
    HttpHeaders headers{{"User-Agent", update_user_agent(state.running_version)}, {"Cache-Control", "no-cache"}};
    auto got = http_get(update_document_url(), headers, 10'000);
    if (!got) return {std::nullopt, got.error};
    if (got.response->status >= 400) return {std::nullopt, "HTTP Error " + std::to_string(got.response->status)};
    std::string_view body = got.response->body;
    // A longer body is cut here and goes through the UTF-8 and JSON checks as cut text, so one
    // broken by the cut is refused there.
    if (body.size() > kUpdateBodyLimit) body = body.substr(0, kUpdateBodyLimit);
    if (auto bad = utf8_error_text(body)) return {std::nullopt, *bad};
    auto parsed = json_parse_strict(body);
    if (!parsed.value) return {std::nullopt, parsed.error};
    if (!parsed.value->is_object()) return {std::nullopt, qvu::attribute_error_text(*parsed.value)};
    return {std::move(parsed.value), {}};
}

}  // namespace

std::optional<std::array<std::uint8_t, 32>> load_update_key(const std::filesystem::path& install_dir) {
    if (auto k = qvu::hex32(kBuiltinUpdateKey)) return k;
    if (auto k = key_from_file(install_dir / kUpdateKeyFile)) return k;
    return key_from_file(install_dir / "qa" / kUpdateKeyFile);
}

std::string update_document_url() {
    if (auto v = env_text("QV_UPDATE_URL"); v && !v->empty()) return *v;
    return std::string(MakerLinks::site_origin) + "/audio/version.json";
}

std::string update_user_agent(std::string_view running_version) {
    return "QVAudio/" + std::string(running_version) + " (actualizaciones)";
}

// Walks the text one character at a time: the lead byte gives the number of continuation bytes and
// the range allowed for the first of them; the others must lie in 80 to BF.
std::optional<std::string> utf8_error_text(std::string_view s) {
    const auto* b = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        unsigned char c = b[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        // C0 and C1 are left out because they could only begin overlong forms of ASCII; they end
        // in the error branch with stray continuation bytes and F5 to FF.
        if (c >= 0xC2 && c <= 0xDF) need = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            // The narrowed ranges refuse overlong forms (after E0 and F0), surrogates (after ED)
            // and values past U+10FFFF (after F4). ED A0 80 fails because A0 is above 9F.
            if (c == 0xE0) lo = 0xA0;
            if (c == 0xED) hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;
        } else {
            return "'utf-8' codec can't decode bytes: invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
        }
        // Counts the bytes accepted so far for the message. E2 82 41 fails at the third byte and
        // reports 2 bytes from index 0; E2 82 at the end of the text reports an incomplete
        // sequence instead.
        std::size_t good = 1;
        for (std::size_t k = 1; k <= need; ++k) {
            if (i + k >= n) {
                return "'utf-8' codec can't decode bytes: incomplete utf-8 byte sequence from index " +
                       std::to_string(i);
            }
            unsigned char d = b[i + k];
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (d < l || d > h) {
                return "'utf-8' codec can't decode bytes: invalid utf-8 sequence of " + std::to_string(good) +
                       " bytes from index " + std::to_string(i);
            }
            ++good;
        }
        i += need + 1;
    }
    return std::nullopt;
}

CheckOutcome fetch_update_document(const UpdateState& state) {
    // Without a key the check can still announce a version, but `verified` stays false, the record
    // is marked unsigned and install_steps refuses it.
    const auto key = load_update_key(state.install_dir);
    CheckOutcome out;
    auto fetched = fetch_document(state);
    if (!fetched.doc) {
        out.reason = fetched.reason;
        return out;
    }
    const JsonValue& doc = *fetched.doc;
    JsonValue m = json_truthy(member_or_null(doc, "manifest")) ? member_or_null(doc, "manifest") : JsonValue::object();
    JsonValue s = json_truthy(member_or_null(doc, "sig")) ? member_or_null(doc, "sig") : JsonValue("");
    if (json_truthy(s) && key) {
        if (!s.is_string()) {
            out.reason = "fromhex() argument must be str, not " + std::string(qvu::legacy_type_name(s));
            return out;
        }
        // The signature is checked against the canonical text of the manifest, not the bytes
        // received, so the publisher must sign that same form.
        std::string canonical = qvu::canonical_json(m);
        auto sig = qvu::fromhex(s.get<std::string>());
        if (!sig.ok()) {
            out.reason = sig.error;
            return out;
        }
        // An Ed25519 signature has 64 bytes; any other length leaves `verified` false and is
        // refused below as not valid.
        if (sig.bytes.size() == 64) out.verified = qvu::ed25519_verify(*key, canonical, sig.bytes);
    }
    // Set before the manifest is validated, so a refused one still counts as a check made; the
    // signature texts refused above do not get this far.
    out.received = true;
    // Returns the reason, empty on success. The record, phase and message are set only past the
    // last refusal, so a refused manifest leaves none of them.
    out.reason = [&]() -> std::string {
        if (!m.is_object()) return qvu::attribute_error_text(m);
        const JsonValue& version = member_or_null(m, "version");
        if (!json_truthy(version)) return "respuesta sin versión";
        if (key && !out.verified) return "la firma de la actualización no es válida; no se instalará nada";
        const JsonValue& app = member_or_null(m, "app");
        // A valid signature is not enough: a manifest of another product signed with the same key
        // stops here.
        if (!app.is_string() || app.get<std::string>() != "qvaudio") return "la actualización publicada no es de QV Audio";
        const auto running = qvu::parse_version(state.running_version);
        JsonValue changes = JsonValue::array();
        const JsonValue& c = member_or_null(m, "changes");
        if (!json_truthy(c)) {
        } else if (c.is_string() || c.is_object()) {
            return "'str' object has no attribute 'get'";
        } else if (!c.is_array()) {
            return "'" + std::string(qvu::legacy_type_name(c)) + "' object is not iterable";
        } else {
            for (const auto& entry : c) {
                if (!entry.is_object()) return qvu::attribute_error_text(entry);
                // Keeps only what the user does not have yet: running 1.2.0, entries for 1.3.0,
                // 1.2.0 and 1.1.0 leave just 1.3.0.
                if (qvu::compare_versions(version_of(member_or_null(entry, "version")), running) > 0)
                    changes.push_back(entry);
            }
            // Cut after the filter and in the manifest's own order, so the first 12 newer entries
            // stay.
            if (changes.size() > 12) changes.erase(changes.begin() + 12, changes.end());
        }
        JsonValue latest = JsonValue::object();
        // A missing member is stored as null and does not fail the check; the installation refuses
        // a null address or digest later.
        for (const char* k : {"version", "date", "url", "size", "sha256"}) latest[k] = member_or_null(m, k);
        const JsonValue& page = member_or_null(m, "page");
        latest["page"] = json_truthy(page) ? page : JsonValue(std::string(MakerLinks::site_origin));
        latest["changes"] = std::move(changes);
        latest["signed"] = out.verified;
        out.record = std::move(latest);
        const std::string text = qvu::canonical_value_str(version);
        if (qvu::compare_versions(qvu::parse_version(text), running) > 0) {
            out.phase = "available";
            out.msg = "Hay una versión nueva: v" + text;
        } else {
            out.phase = "uptodate";
            out.msg = "Ya tienes la versión más reciente.";
        }
        return {};
    }();
    return out;
}

void commit_update_check(UpdateState& state, const CheckOutcome& outcome, bool set_phase) {
    {
        std::lock_guard lock(state.mu);
        // A fetch that brought no document leaves the time alone, so the next start-up may try
        // again.
        if (outcome.received) state.last_check = unix_now();
        if (outcome.record) {
            // The record and its verified mark change under one lock, because install_steps reads
            // them as a pair. A refused outcome keeps the earlier pair.
            state.latest = *outcome.record;
            state.verified_in_run = outcome.verified;
        }
        // An installation started while the check ran owns the phase.
        if (set_phase && !update_phase_running(state.phase)) {
            if (outcome.reason.empty()) {
                state.phase = outcome.phase;
                state.msg = outcome.msg;
            } else {
                state.phase = "error";
                state.msg = "No se pudo buscar actualizaciones: " + outcome.reason;
            }
        }
    }
    save_update_state(state);
}

void update_check_worker(UpdateState& state) {
    {
        std::lock_guard lock(state.mu);
        // From any other phase, "available" and "checking" included, the request ends without a
        // fetch, so two checks do not overlap.
        if (state.phase != "idle" && state.phase != "uptodate" && state.phase != "error") return;
        state.phase = "checking";
        state.msg = "Buscando actualizaciones\u2026";
    }
    // The lock is free during the fetch, so an installation may start meanwhile;
    // commit_update_check then leaves its phase alone.
    commit_update_check(state, fetch_update_document(state), true);
}

void update_check_thread(UpdateStatePtr state) {
    update_check_worker(*state);
    state.reset();
}

}  // namespace qva
