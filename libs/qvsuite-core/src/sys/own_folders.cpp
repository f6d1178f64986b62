// The folders this process made, for the checks before a delete.
#include <mutex>
#include <set>

#include "own_folders.h"
#include "own_folders_platform.h"

namespace {

std::mutex g_made_mu;
std::set<std::filesystem::path>& made_folders() {
    static std::set<std::filesystem::path> folders;
    return folders;
}

}  // namespace

namespace ownplat {
void remember_made_folder(const std::filesystem::path& folder) {
    std::lock_guard lock(g_made_mu);
    made_folders().insert(folder.lexically_normal());
}
}  // namespace ownplat

bool made_by_this_process(const std::filesystem::path& folder) {
    std::filesystem::path p = folder.lexically_normal();
    if (!p.has_filename()) p = p.parent_path();
    std::lock_guard lock(g_made_mu);
    return made_folders().count(p) > 0;
}
