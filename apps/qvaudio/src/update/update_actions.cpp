/*
 * Answers the update requests and carries an installation from the download to the hand-over.
 * handle_update_action claims the phase under the state's mutex and starts a thread on
 * update_install, which runs install_steps: verify the document again if this run has not, stream
 * the package to a part file while hashing it, compare the digest, rename, unpack, start the apply
 * step and call the quit hook. Each step reports failure as a text, and update_install alone turns
 * that text into the "error" phase. The request side and the thread share nothing but the
 * UpdateState, so its fields are read and written under its mutex.
 */
#include "update_actions.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "apply_step.h"
#include "backend.h"
#include "canonical.h"
#include "http_client.h"
#include "json_file.h"
#include "sha.h"
#include "sys.h"
#include "thread_start.h"
#include "update_check.h"
#include "zip.h"

namespace qva {

namespace {

// Guards the hook below, which start-up sets and the installation thread reads.
std::mutex g_quit_mu;
std::function<void()>& quit_hook() {
    static std::function<void()> hook;
    return hook;
}

// The result refers into `o` or to one shared null, so `o` must outlive it; a missing member and a
// non-object read the same.
const JsonValue& member_or_null(const JsonValue& o, const char* key) {
    static const JsonValue null_value;
    if (!o.is_object()) return null_value;
    auto it = o.find(key);
    return it == o.end() ? null_value : *it;
}

bool start_thread(std::function<void()> body) {
    return start_detached_thread(std::move(body));
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The part file of one download, hashed and counted as it streams, with the
// bounds that stop a server sending more than it declared or sending forever.
struct DownloadSink {
    // Closed by finish_part_file, not by this struct.
    std::FILE* file = nullptr;
    std::string error;
    qvu::Sha256 sha = qvu::sha256_new();
    std::uint64_t bytes = 0;
    std::uint64_t size = 0;   // declared by the manifest, 0 when none
    std::uint64_t limit = 0;  // the declared size, else the ceiling
    std::chrono::steady_clock::time_point deadline;
    UpdateState* state = nullptr;
};

// Takes one chunk: checks the bounds, writes, hashes, then publishes the percentage. False stops
// the transfer and leaves the reason in ctx.error, which download_package reads afterwards.
bool download_sink(DownloadSink& ctx, std::string_view chunk) {
    // The clock is looked at only when a chunk arrives, so this bounds a slow but living transfer;
    // a silent server is left to the request itself.
    if (ctx.state->monotonic() > ctx.deadline) {
        const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(ctx.state->download_deadline).count();
        ctx.error = "la descarga tardó más de " + std::to_string(minutes) + " min";
        return false;
    }
    // Comparing with the room left avoids a sum that could overflow, and since `bytes` never
    // passes `limit` the subtraction cannot wrap. With a limit of 1000 and 900 written, a chunk of
    // 100 fits exactly and one of 101 is refused before any of it is written.
    if (chunk.size() > ctx.limit - ctx.bytes) {
        ctx.error = ctx.size != 0 ? "el servidor envió más de los " + std::to_string(ctx.size) + " bytes publicados"
                                  : "el archivo pasa del máximo de " + std::to_string(ctx.limit) + " bytes";
        return false;
    }
    std::size_t done = 0;
    // fwrite may take only part of the data, so the rest is offered again until the chunk is
    // written or nothing more goes in.
    while (done < chunk.size()) {
        std::size_t n = std::fwrite(chunk.data() + done, 1, chunk.size() - done, ctx.file);
        if (n == 0) {
            ctx.error = std::ferror(ctx.file) ? file_error_display(last_file_error())
                                              : std::string("failed to write whole buffer");
            return false;
        }
        done += n;
    }
    qvu::sha256_update(ctx.sha, chunk);
    ctx.bytes += chunk.size();
    if (ctx.size != 0) {
        // Held at 99 because the digest, the unpacking and the hand-over still follow;
        // install_steps sets 100 itself. 500 bytes of 2000 give 25, and all 2000 give 99. Without
        // a declared size the percentage is left as it was.
        std::uint64_t p = ctx.bytes * 100 / ctx.size;
        std::lock_guard lock(ctx.state->mu);
        ctx.state->pct = static_cast<std::uint32_t>(p > 99 ? 99 : p);
    }
    return true;
}

std::FILE* create_part_file(const std::filesystem::path& part) {
#ifdef _WIN32
    // The native wide path keeps folder names with letters outside the ANSI code page working.
    return _wfopen(part.c_str(), L"wb");
#else
    return std::fopen(part.c_str(), "wb");
#endif
}

// Flushes and closes the part file; the system's text of the first failure.
// A disk that fills at the last flush must not pass for a whole package.
std::optional<std::string> finish_part_file(std::FILE* file) {
    std::optional<std::string> error;
    if (std::fflush(file) != 0) error = file_error_display(last_file_error());
    // The close runs even after a failed flush, so the handle is released on both paths; `file`
    // must not be used afterwards.
    if (std::fclose(file) != 0 && !error) error = file_error_display(last_file_error());
    return error;
}

// Downloads the package into `part`; the reason of a failure, else empty with
// the SHA-256 of what was written in `hex`. `made` is set once the part file
// exists, so that only a file of ours is removed.
std::string download_package(UpdateState& state, const JsonValue& latest, const std::filesystem::path& part,
                             bool& made, std::string& hex) {
    const JsonValue& url = member_or_null(latest, "url");
    if (!url.is_string()) return "URL no válida";
    const JsonValue& size = member_or_null(latest, "size");
    DownloadSink ctx;
    ctx.state = &state;
    // The parser may hold a whole number as signed or unsigned. A negative, fractional or missing
    // size leaves 0, and the download ceiling then takes its place as the limit.
    if (size.is_number_unsigned()) ctx.size = size.get<std::uint64_t>();
    else if (size.is_number_integer() && size.get<std::int64_t>() >= 0) ctx.size = static_cast<std::uint64_t>(size.get<std::int64_t>());
    ctx.limit = ctx.size != 0 ? ctx.size : state.download_ceiling;
    ctx.deadline = state.monotonic() + state.download_deadline;
    ctx.file = create_part_file(part);
    // `made` is still false here, so a file that could not be opened is not deleted by
    // update_install.
    if (!ctx.file) return file_error_display(last_file_error());
    made = true;
    HttpHeaders headers{{"User-Agent", update_user_agent(state.running_version)}, {"Cache-Control", "no-cache"}};
    ChunkSink sink = [&ctx](std::string_view chunk) { return download_sink(ctx, chunk); };
    auto got = http_get(url.get<std::string>(), headers, 30'000, &sink);
    // Closed before any of the returns below, because update_install may delete the part file next
    // and Windows refuses that while it is open.
    auto file_error = finish_part_file(ctx.file);
    if (!got) return got.error;
    if (!ctx.error.empty()) return ctx.error;
    // The body of an error answer has gone through the sink as well, so the status is tested
    // before the digest may count as the package's.
    if (got.response->status >= 400) return "HTTP Error " + std::to_string(got.response->status);
    if (file_error) return *file_error;
    hex = qvu::hex_lower(qvu::sha256_finish(ctx.sha));
    return {};
}

// A `latest` whose signature no check of this run verified (one read back
// from the check record file) is fetched and verified again; the reason when
// that fails or the published version is another one by now.
std::string verify_again(UpdateState& state, JsonValue& latest) {
    set_update_phase(state, "downloading", std::nullopt, "Comprobando la firma de la actualización\u2026");
    CheckOutcome fresh = fetch_update_document(state);
    // Records what the fetch gave but leaves the phase alone, since the running installation owns
    // it.
    commit_update_check(state, fresh, false);
    if (!fresh.reason.empty()) return fresh.reason;
    // The user agreed to one version, so another one published since then stops the installation.
    // The texts are compared, not the parsed versions: "1.2" and "1.2.0" count as different.
    const std::string wanted = qvu::canonical_value_str(member_or_null(latest, "version"));
    const std::string published = qvu::canonical_value_str(member_or_null(*fresh.record, "version"));
    if (published != wanted) return "la versión publicada ahora es v" + published + "; vuelve a intentarlo";
    // From here the address, size and digest come from the document just verified, not from the
    // record file.
    latest = *fresh.record;
    set_update_phase(state, "downloading", std::nullopt, "Descargando\u2026");
    return {};
}

// Runs the installation up to the hand-over; the reason of a failure, else
// empty. `part` is set once the part file exists.
std::string install_steps(UpdateState& state, std::filesystem::path& part) {
    JsonValue latest;
    bool verified = false;
    {
        // Works on a copy, so the lock is not held during the download and a check that commits
        // meanwhile cannot change the address or digest halfway.
        std::lock_guard lock(state.mu);
        latest = state.latest;
        verified = state.verified_in_run;
    }
    if (!verified) {
        if (auto reason = verify_again(state, latest); !reason.empty()) return reason;
    }
    // Only a document whose signature this process run verified is installed.
    if (!json_truthy(member_or_null(latest, "signed"))) return "la actualización no tiene una firma comprobada";
    const auto upd = update_folder(state);
    (void)create_folders(upd);
    const std::string version = qvu::canonical_value_str(member_or_null(latest, "version"));
    // Must come before the paths below are built: a version such as "1/../x" would otherwise lead
    // out of the update folder.
    if (!version_text_safe(version)) return "versión no válida";
    const auto zip = upd / ("QVAudio_v" + version + ".zip");
    const auto part_path = upd / ("QVAudio_v" + version + ".zip.part");
    bool made = false;
    std::string hex;
    std::string reason = download_package(state, latest, part_path, made, hex);
    // Set before the reason is looked at, so that a failed download is cleaned up too.
    if (made) part = part_path;
    if (!reason.empty()) return reason;
    set_update_phase(state, "verifying", std::nullopt, "Comprobando el archivo\u2026");
    const JsonValue& expected = member_or_null(latest, "sha256");
    // A missing or non-text digest becomes an empty text, which no SHA-256 in hex equals, so such
    // a package is refused.
    if (hex != lower_ascii(expected.is_string() ? expected.get<std::string>() : std::string()))
        return "el archivo descargado no coincide con el publicado (SHA-256 distinto)";
    // The .zip name is given only after the digest matched. If a later step fails, the part path
    // no longer exists and its removal by update_install does nothing.
    if (auto e = rename_replace(part, zip)) return file_error_display(*e);
    auto unpacked = qvu::extract_package(zip, upd / "nuevo");
    if (!unpacked.ok()) return unpacked.error;
    set_update_phase(state, "installing", 100u,
                     "Instalando: QV Audio se cerrará y volverá a abrir en unos segundos\u2026");
    // A dry run has downloaded, checked and unpacked by now; it ends without starting the apply
    // step or quitting, and the phase stays "installing".
    if (state.dry_run) return {};
    if (auto e = start_apply(state.install_dir, upd / "nuevo", version, state.running_version)) return *e;
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::function<void()> quit;
    {
        std::lock_guard lock(g_quit_mu);
        // Copied out so the hook runs without the mutex; a hook that set another one would
        // otherwise block on it.
        quit = quit_hook();
    }
    if (quit) quit();
    return {};
}

}  // namespace

bool version_text_safe(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                  c == '_' || c == '+' || c == '-';
        if (!ok) return false;
    }
    return true;
}

void set_update_quit_hook(std::function<void()> quit) {
    std::lock_guard lock(g_quit_mu);
    quit_hook() = std::move(quit);
}

void update_install(UpdateStatePtr state) {
    std::filesystem::path part;
    std::string reason = install_steps(*state, part);
    if (!reason.empty()) {
        if (!part.empty()) {  // only a part file this download made
            std::error_code ec;
            std::filesystem::remove(part, ec);
        }
        set_update_phase(*state, "error", 0u, "No se pudo actualizar: " + reason);
    }
    state.reset();
}

bool start_update_check_at_start(Backend& backend) {
    auto state = update_state_for_root(backend);
    if (!json_truthy(config_update_check(backend))) return true;
    {
        std::lock_guard lock(state->mu);
        if (state->phase != "idle") return true;
        // A last check that is not a number counts as 0, which makes a check due.
        const double last = state->last_check.is_number() ? state->last_check.get<double>() : 0.0;
        // Exactly one day is not enough: with a last check at 100000, a start at 186400 does
        // nothing and one at 186401 starts the check. Leaving this block frees the mutex that the
        // check thread takes first.
        if (!(unix_now() - last > 86'400.0)) return true;
    }
    return start_thread([s = state]() mutable { update_check_thread(std::move(s)); });
}

JsonValue update_status_get(Backend& backend) {
    auto state = update_state_for_root(backend);
    return update_status_json(*state, backend);
}

// Each action answers with the status, some with extra members merged over it; an unknown or
// non-text action changes nothing and gets the plain status.
JsonValue handle_update_action(Backend& backend, const JsonValue& body) {
    auto state = update_state_for_root(backend);
    const JsonValue& a = member_or_null(body, "action");
    const std::string action = a.is_string() ? a.get<std::string>() : std::string();
    if (action == "check") {
        (void)start_thread([s = state]() mutable { update_check_thread(std::move(s)); });
        // Gives the new thread a moment to enter "checking", so the answer usually shows it
        // already.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        return update_status_json(*state, backend);
    }
    if (action == "dismiss") {
        {
            // The block ends before save_update_state, which takes the same mutex itself.
            std::lock_guard lock(state->mu);
            state->dismissed = (state->latest.is_object() && state->latest.contains("version"))
                                   ? state->latest["version"]
                                   : JsonValue(nullptr);
        }
        save_update_state(*state);
        return update_status_json(*state, backend);
    }
    if (action == "install") {
        JsonValue status = update_status_json(*state, backend);
        const JsonValue& can = status["can_install"];
        if (!(can.is_boolean() && can.get<bool>()))
            return merge_json_maps(status, JsonValue{{"ok", false}, {"msg", std::string(kNotInstallableText)}});
        if (json_truthy(status["blocked"]))
            return merge_json_maps(status, JsonValue{{"ok", false}, {"msg", status["blocked"]}});
        {
            std::lock_guard lock(state->mu);
            // The status above was read under an earlier lock, so the phase is tested again here
            // and claimed under the same lock. Two requests at once therefore start one download,
            // and the second is simply answered with ok.
            if (update_phase_running(state->phase)) return merge_json_maps(status, JsonValue{{"ok", true}});
            state->phase = "downloading";
            state->pct = 0;
            state->msg = "Descargando\u2026";
        }
        // The phase was claimed above, so it must be given up when no thread runs; left at
        // "downloading" it would turn away later installations.
        if (!start_thread([s = state]() mutable { update_install(std::move(s)); }))
            set_update_phase(*state, "error", 0u, "No se pudo actualizar: no se pudo iniciar la descarga");
        return merge_json_maps(update_status_json(*state, backend), JsonValue{{"ok", true}});
    }
    if (action == "auto") {
        const bool on = json_truthy(member_or_null(body, "on"));
        {
            // The guard covers both the change and the save, and must be gone before the status is
            // built, because config_update_check takes the same lock.
            auto guard = backend.lock_state();
            if (!guard->prefs_doc.is_object()) guard->prefs_doc = JsonValue::object();
            guard->prefs_doc["update_check"] = on;
            (void)save_json_file(backend.prefs_path(), guard->prefs_doc);
        }
        std::string msg2 = std::string("Buscar actualizaciones al abrir: ") + (on ? "activado" : "desactivado");
        return merge_json_maps(update_status_json(*state, backend), JsonValue{{"msg2", msg2}});
    }
    return update_status_json(*state, backend);
}

}  // namespace qva
