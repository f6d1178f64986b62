// Folders the program makes and deletes while it runs with more rights than
// the other programs of its user: a folder made exclusively under a name
// nobody can guess, and the one recursive delete of the whole program, which
// never follows a link.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sys.h"

// Who may write in a folder the program makes.
enum class FolderAccess {
    // The parent's rules, inherited: a browser run from the folder with the
    // user's rights needs the rules of the user's temporary folder.
    inherited,
    // For a file that runs with administrator rights. On Windows the folder
    // gets a protected access list of its own, inherited by what is put in
    // it: administrators and SYSTEM have full control, users and the owner
    // (whoever that is) may only read and run, so no program of the user can
    // rewrite the file or change the list. A process without administrator
    // rights could not write there itself and has no more rights than the
    // user's other programs: its folder keeps the parent's rules. On Linux
    // mkdtemp's mode 0700 already keeps every other user out either way.
    admin_write,
};

// Makes a new folder in `parent` named `prefix` followed by random letters
// and digits, created exclusively: when anything exists under a name (a
// folder, a file, a link), another name is tried. On Linux mkdtemp, on
// Windows a random name and CreateDirectoryW. The folder made, or the error
// after the tries are used up (or at once for any error other than a taken name).
struct MadeFolder {
    std::filesystem::path path;
    std::optional<FileError> error;
};
MadeFolder make_private_folder(const std::filesystem::path& parent, std::string_view prefix,
                               FolderAccess access = FolderAccess::inherited);

// Deletes `path`: a folder with everything below it, any other entry as
// itself. Each folder is opened once without following links and its entries
// are removed relative to that handle (openat/unlinkat with O_NOFOLLOW;
// handles opened with FILE_OPEN_REPARSE_POINT and deletion by handle), so a
// link or junction, even one swapped in for a folder while the delete runs,
// is removed as a link and never entered. Entries that resist stay; the first
// failure is returned. A path that does not exist is success. The folders
// leading to `path` are taken as given. A path that tree_delete_refusal
// refuses is refused before anything is opened.
std::optional<FileError> delete_tree(const std::filesystem::path& path);

// Why delete_tree refuses a path, or nothing when it may go ahead. A path
// that comes from an empty or mistyped setting must never empty a drive or a
// parent folder: refused are an empty or relative path (on Windows also
// "C:carpeta" and "\carpeta"), the file-system root, a drive root ("C:\"), a
// share root ("\\server\share", also behind "\\?\UNC\"), any path with a
// "." or ".." part and, on Windows, any ":" after the drive (a stream, which
// NTFS reads as the folder it belongs to). `windows` picks the system's path syntax, so that both
// can be tested on either system.
std::optional<std::string> delete_path_refusal(std::string_view path, bool windows);
std::optional<FileError> tree_delete_refusal(const std::filesystem::path& path, bool windows);
