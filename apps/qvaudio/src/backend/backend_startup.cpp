/*
 * Brings the backend up in two halves: documents are loaded before the Backend exists, and the
 * rest of the migration runs once it can be locked. The first apply and its retries then share
 * startup_apply, which is read and written under the state lock. A failed first apply leaves 0
 * there, the one value that lets a retry pass do work.
 */
#include "backend_startup.h"

#include "backend_values.h"
#include "json_file.h"
#include "settings_docs.h"
#include "voz_settings.h"

namespace qva {

std::shared_ptr<Backend> start_backend(const std::filesystem::path& root, const std::filesystem::path& data_dir,
                                       const JsonValue& app_config, AudioPlatformPtr platform,
                                       std::shared_ptr<AudioChain> chain) {
    (void)create_folders(data_dir);  // a failure shows later as failed saves
    BackendInit init;
    init.install_dir = root;
    init.data_dir = data_dir;
    init.app_config = app_config;
    init.platform = std::move(platform);
    init.chain = std::move(chain);
    init.documents = load_documents(data_dir);
    auto backend = Backend::create(std::move(init));
    {
        auto guard = backend->lock_state();
        // The scope ends the lock before the Backend is handed out.
        migrate_after_build(*backend, *guard);
    }
    return backend;
}

bool startup_wants_apply(const BackendState& state) {
    if (json_truthy(json_get_or_null(state.state_doc, "active"))) return true;
    return normalize_voz(json_get_or_null(state.state_doc, "voz"))["on"].get<bool>();
}

void startup_apply_once(Backend& backend) {
    auto guard = backend.lock_state();
    if (!startup_wants_apply(*guard)) return;
    // The locked state goes along as an argument because state_mu_ is not recursive and must not
    // be taken again on this thread.
    guard->startup_apply = backend.chain().apply_eqapo(backend, *guard).ok() ? 1 : 0;
}

bool startup_apply_pass(Backend& backend) {
    auto guard = backend.lock_state();
    if (guard->startup_apply != 0 || !startup_wants_apply(*guard)) return false;
    if (!backend.chain().apply_eqapo(backend, *guard).ok()) return false;
    guard->startup_apply = 1;
    return true;
}

void startup_apply_loop(std::weak_ptr<Backend> weak, const SleepFn& sleep) {
    for (int pass = 0; pass < kStartupRetryPasses; ++pass) {
        sleep(kStartupRetryInterval);
        // The strong reference lasts for one pass, so the sleeping loop never keeps the Backend
        // alive. Success does not end the loop; later passes return at the flag check.
        if (!with_backend(weak, [](Backend& b) { startup_apply_pass(b); })) return;
    }
}

} // namespace qva
