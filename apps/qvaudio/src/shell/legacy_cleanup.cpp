/*
 * Deletes two fixed folders under the data folder, then sweeps the shared folder for recording
 * names and drops that folder if nothing is left in it. The outer function only resolves
 * ProgramData from the environment; the work sits in the variant that takes both paths, and the
 * outcome of each deletion is discarded.
 */
#include "legacy_cleanup.h"

#include <string>
#include <system_error>
#include <vector>

#include "own_folders.h"
#include "sys.h"

namespace qva {

namespace {

// The list is complete before the caller deletes anything, so removals never disturb a live
// iterator; a folder that cannot be opened gives an empty list.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> out;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) out.push_back(it->path());
    return out;
}

}  // namespace

bool is_legacy_recording_name(const std::string& name) {
    // rfind from position 0 can match only at the start, case-sensitively: "rec_1.wav" matches,
    // "my_rec_1.wav" does not.
    for (const char* prefix : {"qvmic", "rec_", "voz_"})
        if (name.rfind(prefix, 0) == 0) return true;
    return name == "grabar.txt";
}

void legacy_cleanup_in(const std::filesystem::path& data_dir, const std::optional<std::filesystem::path>& program_data) {
    (void)delete_tree(data_dir / "huella");
    (void)delete_tree(data_dir / "muestras");
    if (!program_data) return;
    const std::filesystem::path shared = *program_data / "QVAudio";
    // A shared folder that is itself a link leads outside the program's own
    // folders: nothing in it is touched.
    if (cleanup_entry_kind(shared) != CleanupEntry::folder) return;
    for (const auto& entry : entries_of(shared))
        if (is_legacy_recording_name(path_utf8(entry.filename()))) remove_file_entry(entry);
    std::error_code ec;
    std::filesystem::remove(shared, ec);  // only when empty
}

void legacy_cleanup(const std::filesystem::path& data_dir) {
    std::optional<std::filesystem::path> program_data;
    // An empty variable counts as unset, since joining "QVAudio" to it would give a path relative
    // to the current folder.
    if (auto v = env_text("ProgramData"); v && !v->empty()) program_data = utf8_path(*v);
    legacy_cleanup_in(data_dir, program_data);
}

}  // namespace qva
