/*
 * Classifies and deletes single entries through lstat, which reports on a link itself, so a link
 * to a folder is not taken for a folder.
 */
#include "legacy_cleanup.h"

#include <sys/stat.h>
#include <unistd.h>

namespace qva {

CleanupEntry cleanup_entry_kind(const std::filesystem::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) return CleanupEntry::missing;
    if (S_ISLNK(st.st_mode)) return CleanupEntry::link;
    if (S_ISDIR(st.st_mode)) return CleanupEntry::folder;
    return CleanupEntry::file;
}

bool remove_file_entry(const std::filesystem::path& p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    if (S_ISLNK(st.st_mode)) {
        // stat follows the link: one leading to a folder is refused, while a dangling one, where
        // stat fails, is still unlinked.
        struct stat target;
        if (stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) return false;
    }
    return unlink(p.c_str()) == 0;
}

}  // namespace qva
