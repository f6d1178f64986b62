// Own folders on Linux: mkdtemp, and a delete that walks folder descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "own_folders.h"
#include "own_folders_platform.h"

namespace {

// Deeper trees are left (each level holds one descriptor open).
constexpr int kMaxDepth = 200;
// A name that keeps changing between a file and a folder is given up after
// this many looks.
constexpr int kMaxLooks = 8;

using Outcome = ownplat::FirstError;

void empty_folder(int fd, int depth, Outcome& out);

// Removes the entry `name` of the open folder `dir`.
void delete_at(int dir, const char* name, int depth, Outcome& out) {
    int err = 0;
    for (int look = 0; look < kMaxLooks; ++look) {
        if (::unlinkat(dir, name, 0) == 0) return;
        const int unlink_err = errno;
        err = unlink_err;
        if (err == ENOENT) return;
        if (err != EISDIR && err != EPERM) break;
        // A folder: opened without following a link, so a link put in its
        // place meanwhile fails here and is unlinked as a link on the next look.
        const int fd = ::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            err = errno;
            if (err == ENOENT) return;
            if (err == ENOTDIR || err == ELOOP) {
                err = unlink_err;
                continue;
            }
            break;
        }
        if (depth >= kMaxDepth) {
            ::close(fd);
            err = ELOOP;
            break;
        }
        empty_folder(fd, depth + 1, out);
        if (::unlinkat(dir, name, AT_REMOVEDIR) == 0) return;
        err = errno;
        if (err == ENOENT) return;
        if (err != ENOTDIR) break;
    }
    out.note(file_error_from_errno(err));
}

// Removes every entry of the folder open as `fd` and closes it.
void empty_folder(int fd, int depth, Outcome& out) {
    DIR* d = ::fdopendir(fd);
    if (d == nullptr) {
        out.note(file_error_from_errno(errno));
        ::close(fd);
        return;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    if (errno != 0) out.note(file_error_from_errno(errno));
    for (const std::string& n : names) delete_at(::dirfd(d), n.c_str(), depth, out);
    ::closedir(d);
}

}  // namespace

// mkdtemp makes every folder with mode 0700: no other user may enter it,
// which is all either kind of access asks of Linux.
MadeFolder make_private_folder(const std::filesystem::path& parent, std::string_view prefix, FolderAccess) {
    MadeFolder made;
    std::string pattern = (parent / std::string(prefix)).native() + "XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        made.error = file_error_from_errno(errno);
        return made;
    }
    made.path = pattern;
    return made;
}

std::optional<FileError> delete_tree(const std::filesystem::path& path) {
    if (auto refused = tree_delete_refusal(path, false)) return refused;
    std::filesystem::path p = path;
    if (!p.has_filename()) p = p.parent_path();
    const std::filesystem::path name = p.filename();
    if (name.empty() || name == "." || name == "..") return file_error_from_errno(EINVAL);
    const std::filesystem::path parent = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    const int dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        return file_error_from_errno(err);
    }
    Outcome out;
    delete_at(dir, name.c_str(), 0, out);
    ::close(dir);
    return out.error;
}
