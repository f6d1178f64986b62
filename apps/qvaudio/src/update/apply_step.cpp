/*
 * Replaces an installed version by renaming entries rather than copying them, so that a failed
 * update can be undone by renaming back. apply_update drives the step: it waits for the old
 * process, obtains the new tree from a package or a folder, moves the old entries to a backup
 * folder and the new ones into their place. Two lists of moved names carry the state that the
 * roll-back needs. The log, the backup and the unpacked package lie under the installation's own
 * "data" folder, which therefore must stay where it is throughout.
 */
#include "apply_step.h"

#include <algorithm>

#include "json_text.h"
#include "own_folders.h"
#include "product.h"
#include "zip.h"

namespace qva {

namespace {

// Only the bytes A to Z change, so "Tools" becomes "tools" while the bytes of a multi-byte UTF-8
// character pass through untouched.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Both move loops skip these names. Moving "data" would carry the backup folder into itself, and a
// "data" or "tools" folder that comes with the new version is not installed.
bool kept_in_place(const std::string& name) {
    const std::string l = lower_ascii(name);
    return l == "data" || l == "tools";
}

// Only the entry's name is lowered, so the constant itself must be written in lower case to match.
bool is_dev_notes(const std::string& name) { return lower_ascii(name) == kDevNotesFile; }

// A relative path is taken from the current folder. If that fails, the path comes back as given,
// without normalizing.
std::filesystem::path absolute_or_same(const std::string& text) {
    std::filesystem::path p = utf8_path(text);
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return ec ? p : abs.lexically_normal();
}

// True when `inner` lies below `outer` (both absolute and normal).
bool lies_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    // The test compares path text and resolves no links. With outer C:/qv, inner C:/qv/data/x
    // gives "data/x" and is inside, C:/other gives "../other" and is not; the same folder gives
    // "." and another drive an empty path, both not inside.
    auto rel = inner.lexically_normal().lexically_relative(outer.lexically_normal());
    if (rel.empty() || rel == ".") return false;
    return *rel.begin() != "..";
}

}  // namespace

std::optional<FileError> move_with_retry(const std::filesystem::path& from, const std::filesystem::path& to,
                                         const ApplyOps& ops) {
    for (int attempt = 1;; ++attempt) {
        // The target's parent is made here, which is how the backup folder comes into being at the
        // first move.
        if (auto e = create_folders(to.parent_path())) return e;
        auto e = ops.rename(from, to);
        if (!e) return std::nullopt;
        // The tenth refusal returns without another sleep, so a locked entry costs at most nine
        // waits of one second. Any other error returns at once.
        if (e->kind != FileError::Kind::permission_denied || attempt >= 10) return e;
        ops.sleep(std::chrono::milliseconds(1000));
    }
}

DirRead read_dir_entries(const std::filesystem::path& folder) {
    DirRead out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) {
        out.error = file_error_from_error_code(ec);
        return out;
    }
    while (it != std::filesystem::directory_iterator()) {
        out.entries.push_back({path_utf8(it->path().filename()), std::nullopt});
        it.increment(ec);
        if (ec) {
            // The library's iterator ends at a failed read: the entry is
            // noted and whatever follows it stays unlisted.
            out.entries.push_back({{}, file_error_from_error_code(ec)});
            break;
        }
    }
    return out;
}

DirNames list_dir_names(const std::filesystem::path& folder, const ApplyOps& ops) {
    DirNames out;
    DirRead read = ops.read_dir(folder);
    out.error = std::move(read.error);
    for (auto& entry : read.entries) {
        if (entry.error) out.unreadable.push_back(std::move(*entry.error));
        else out.names.push_back(std::move(entry.name));
    }
    // The fixed order makes the moves, and with them the roll-back, independent of the order in
    // which the file system lists entries.
    std::stable_sort(out.names.begin(), out.names.end());
    return out;
}

std::uint64_t count_files(const std::filesystem::path& folder, const ApplyOps& ops) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    // A folder that cannot be opened adds nothing to the count and raises no error.
    if (ec) return 0;
    std::uint64_t n = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto p = it->path();
        std::error_code sec;
        bool dir = std::filesystem::is_directory(p, sec);
        // is_directory follows links, so is_link must be asked as well, or a junction to a parent
        // folder would recurse without end. A folder with one file, one junction and a subfolder
        // of two files counts 4.
        if (!sec && dir && !ops.is_link(p)) n += count_files(p, ops);
        else ++n;
    }
    return n;
}

void update_log(const std::filesystem::path& log, std::string_view message, const ApplyOps& ops) {
    (void)append_file_bytes(log, ops.log_time() + " " + std::string(message) + "\n");
}

std::optional<FileError> remove_entry_tree(const std::filesystem::path& path, const ApplyOps&) {
    return delete_tree(path);
}

JsonValue apply_update(const ApplyRequest& req, const ApplyOps& ops) {
    const double started = unix_now();
    const std::filesystem::path install = absolute_or_same(req.install);
    const std::filesystem::path upd = install / "data" / "actualizacion";
    const std::filesystem::path log = upd / "actualizacion.log";
    const std::filesystem::path backup = upd / "respaldo";
    const std::filesystem::path unpack = upd / "nuevo";
    (void)create_folders(upd);

    JsonValue result = JsonValue::object();
    // The result starts as a failure and turns to true only when the moves end with no error text.
    result["ok"] = false;
    result["version"] = req.version;
    result["from"] = req.from;
    result["time"] = started;
    update_log(log, "Instalando v" + req.version + " sobre v" + req.from + " en " + path_utf8(install), ops);

    // A pid of 0 means there is no process to wait for. The outcome of the wait is ignored: files
    // still locked afterwards are left to the retries of move_with_retry.
    if (req.pid != 0) {
        (void)ops.wait_process(req.pid, std::chrono::milliseconds(60'000));
        ops.sleep(std::chrono::milliseconds(1500));
    }

    const std::filesystem::path source = utf8_path(req.source);
    std::error_code ec;
    // A source that does not exist also counts as "not a package" and is reported by the folder
    // check below.
    const bool package = std::filesystem::is_regular_file(source, ec);
    const std::filesystem::path fresh = package ? unpack : absolute_or_same(req.source);
    (void)remove_entry_tree(backup, ops);

    // A name enters either list only after its rename succeeded, so the roll-back handles just the
    // entries that really moved.
    std::vector<std::string> moved_out;  // names now in the backup folder
    std::vector<std::string> moved_in;   // names now in the install folder
    std::string error;
    std::uint64_t files = 0;
    // Entries that could not be read were skipped: the installation goes on
    // without them but is not clean.
    std::size_t unread = 0;
    auto note_unreadable = [&](const std::filesystem::path& folder, const DirNames& listed) {
        for (const auto& e : listed.unreadable) {
            update_log(log, "  no se pudo leer una entrada de " + path_utf8(folder) + ": " + file_error_display(e), ops);
            ++unread;
        }
    };

    auto fail = [&](const FileError& e) { error = file_error_display(e); };
    // The lambda runs at once. Its early returns leave only the moving phase, so the roll-back,
    // the result file and the restart below still follow.
    [&] {
        if (package) {
            auto r = qvu::extract_package(source, unpack);
            if (!r.ok()) {
                error = r.error;
                return;
            }
            files = r.files;
        } else {
            std::error_code dec;
            if (!std::filesystem::is_directory(fresh, dec)) {
                error = "no existe la carpeta de la versión nueva: " + path_utf8(fresh);
                return;
            }
            // The count must come before the moves, which empty this folder.
            files = count_files(fresh, ops);
        }
        auto old_names = list_dir_names(install, ops);
        if (old_names.error) return fail(*old_names.error);
        note_unreadable(install, old_names);
        for (const auto& name : old_names.names) {
            if (kept_in_place(name) || is_dev_notes(name)) continue;
            if (auto e = move_with_retry(install / name, backup / name, ops)) return fail(*e);
            moved_out.push_back(name);
        }
        auto new_names = list_dir_names(fresh, ops);
        if (new_names.error) return fail(*new_names.error);
        note_unreadable(fresh, new_names);
        for (const auto& name : new_names.names) {
            if (kept_in_place(name)) continue;
            // The notes file left in place is kept aside too, so a roll-back
            // can put it back.
            std::error_code xec;
            // symlink_status looks at the entry itself, so a link whose target is gone still
            // counts as present and is moved aside.
            if (std::filesystem::exists(std::filesystem::symlink_status(install / name, xec))) {
                if (auto e = move_with_retry(install / name, backup / name, ops)) return fail(*e);
                moved_out.push_back(name);
            }
            if (auto e = move_with_retry(fresh / name, install / name, ops)) return fail(*e);
            moved_in.push_back(name);
        }
    }();

    if (error.empty()) {
        result["ok"] = true;
        result["files"] = files;
        result["clean"] = unread == 0;
        const std::string how = unread == 0 ? "instalación limpia"
                                            : "instalación incompleta, " + std::to_string(unread) +
                                                  " entrada(s) sin leer";
        update_log(log,
                   "Listo: " + how + ", " + std::to_string(files) + " archivo(s); se quitaron " +
                       std::to_string(moved_out.size()) + " elemento(s) de la versión anterior.",
                   ops);
        (void)remove_entry_tree(backup, ops);
    } else {
        result["error"] = error;
        update_log(log, "ERROR: " + error + ". Restaurando la versión anterior\u2026", ops);
        // The new entries go first because the rename does not replace a folder: a new folder left
        // in place would block the old one of the same name. A failure here is logged and the loop
        // goes on, to restore as much as possible; the backup folder is not deleted on this path.
        for (const auto& name : moved_in)
            if (auto e = remove_entry_tree(install / name, ops))
                update_log(log, "  no se pudo quitar " + name + ": " + file_error_display(*e), ops);
        for (const auto& name : moved_out)
            if (auto e = move_with_retry(backup / name, install / name, ops))
                update_log(log, "  no se pudo restaurar " + name + ": " + file_error_display(*e), ops);
    }
    // Only a folder inside the installation is removed: a source folder given
    // from elsewhere is left where it is.
    if (fresh == unpack || lies_inside(fresh, install)) (void)remove_entry_tree(fresh, ops);
    (void)write_file_bytes(upd / "resultado.json", json_compact(result));

    // The restart follows a failed update too, since the roll-back has put the old program back.
    // The result file is written before the program starts.
    if (!req.no_relaunch) {
        const auto exe = install / "qvaudio.exe";
        std::optional<std::string> relaunch_error;
        std::error_code xec;
        if (!std::filesystem::exists(exe, xec)) {
            relaunch_error = "no se encontró qvaudio.exe";
        } else {
            std::vector<std::string> args{"--no-elevate"};
            if (req.quiet) args.push_back("--no-window");
            relaunch_error = ops.start_detached(exe, args, install);
        }
        if (relaunch_error)
            update_log(log, "No se pudo volver a abrir " + std::string(kAppName) + ": " + *relaunch_error, ops);
    }
    return result;
}

}  // namespace qva
