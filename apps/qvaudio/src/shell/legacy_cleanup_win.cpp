// Junctions and symbolic links are reparse points: never taken for folders.
#include "legacy_cleanup.h"

#include <windows.h>

namespace qva {

CleanupEntry cleanup_entry_kind(const std::filesystem::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES) return CleanupEntry::missing;
    // Tested before the directory bit, because a junction carries both attributes and would
    // otherwise count as a folder.
    if (attrs & FILE_ATTRIBUTE_REPARSE_POINT) return CleanupEntry::link;
    if (attrs & FILE_ATTRIBUTE_DIRECTORY) return CleanupEntry::folder;
    return CleanupEntry::file;
}

bool remove_file_entry(const std::filesystem::path& p) {
    const DWORD attrs = GetFileAttributesW(p.c_str());
    // Junctions and folder links carry the directory attribute too, so this one test refuses them
    // along with real folders.
    if (attrs == INVALID_FILE_ATTRIBUTES || (attrs & FILE_ATTRIBUTE_DIRECTORY)) return false;
    return DeleteFileW(p.c_str()) != FALSE;
}

}  // namespace qva
