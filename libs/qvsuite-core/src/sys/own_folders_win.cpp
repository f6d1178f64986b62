// Own folders on Windows: a random name made with CreateDirectoryW, and a
// delete that opens every entry relative to its folder's handle with
// FILE_OPEN_REPARSE_POINT and deletes it through that handle.
#include <windows.h>
#include <bcrypt.h>
#include <sddl.h>
#include <winternl.h>

#include <memory>
#include <string>
#include <vector>

#include "own_folders.h"
#include "own_folders_platform.h"

namespace {

constexpr int kMaxDepth = 200;
constexpr int kNameTries = 100;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing a folder needs FILE_LIST_DIRECTORY; clearing a read-only flag
// needs FILE_WRITE_ATTRIBUTES. An entry that refuses them is opened with
// the rights to delete it only.
constexpr ACCESS_MASK kFullAccess =
    DELETE | SYNCHRONIZE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES;
constexpr ACCESS_MASK kDeleteAccess = DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES;

// The extended disposition of Windows 10 1809 and later (the headers offer
// it only to builds aimed at that version): deletion at once, read-only
// entries included.
constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionEx {
    DWORD flags;
};
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosixSemantics = 0x2;
constexpr DWORD kDispositionIgnoreReadOnly = 0x10;

using Outcome = ownplat::FirstError;

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Opens `name` inside the folder open as `dir`, never following a reparse point.
HANDLE open_relative(HANDLE dir, const std::wstring& name, ACCESS_MASK access, DWORD& code) {
    UNICODE_STRING us;
    us.Buffer = const_cast<PWSTR>(name.c_str());
    us.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    us.MaximumLength = us.Length;
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, dir, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    const NTSTATUS st = NtCreateFile(&h, access, &oa, &io, nullptr, 0, kShareAll, FILE_OPEN,
                                     FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_FOR_BACKUP_INTENT,
                                     nullptr, 0);
    if (st < 0) {
        code = RtlNtStatusToDosError(st);
        return nullptr;
    }
    return h;
}

// The names in the folder open as `dir`.
std::vector<std::wstring> list_names(HANDLE dir, Outcome& out) {
    std::vector<std::wstring> names;
    std::vector<ULONGLONG> buf(64 * 1024 / sizeof(ULONGLONG));
    FILE_INFO_BY_HANDLE_CLASS cls = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!GetFileInformationByHandleEx(dir, cls, buf.data(), static_cast<DWORD>(buf.size() * sizeof(ULONGLONG)))) {
            const DWORD code = GetLastError();
            if (code != ERROR_NO_MORE_FILES) out.note(file_error_from_win32(code));
            return names;
        }
        cls = FileIdBothDirectoryInfo;
        auto* at = reinterpret_cast<const unsigned char*>(buf.data());
        for (;;) {
            const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(at);
            std::wstring n(info->FileName, info->FileNameLength / sizeof(wchar_t));
            if (n != L"." && n != L"..") names.push_back(std::move(n));
            if (info->NextEntryOffset == 0) break;
            at += info->NextEntryOffset;
        }
    }
}

// Marks the entry open as `h` for deletion; it goes when the handle closes.
bool delete_by_handle(HANDLE h, DWORD attrs, DWORD& code) {
    DispositionEx ex{kDispositionDelete | kDispositionPosixSemantics | kDispositionIgnoreReadOnly};
    if (SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex)) return true;
    // Systems without the extended form refuse a read-only entry until its flag is cleared.
    if (attrs & FILE_ATTRIBUTE_READONLY) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = attrs & ~DWORD(FILE_ATTRIBUTE_READONLY);
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO plain{TRUE};
    if (SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain)) return true;
    code = GetLastError();
    return false;
}

void delete_open_entry(HANDLE h, int depth, Outcome& out);

void delete_child(HANDLE dir, const std::wstring& name, int depth, Outcome& out) {
    DWORD code = 0;
    HANDLE h = open_relative(dir, name, kFullAccess, code);
    if (h == nullptr && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION))
        h = open_relative(dir, name, kDeleteAccess, code);
    if (h == nullptr) {
        if (!is_missing(code)) out.note(file_error_from_win32(code));
        return;
    }
    delete_open_entry(h, depth, out);
}

// Empties the entry when it is a folder (never a reparse point: what the
// handle holds is the link itself), deletes it and closes the handle.
void delete_open_entry(HANDLE h, int depth, Outcome& out) {
    FILE_BASIC_INFO basic{};
    DWORD attrs = 0;
    if (GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic)) attrs = basic.FileAttributes;
    const bool folder = (attrs & FILE_ATTRIBUTE_DIRECTORY) && !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
    if (folder) {
        if (depth >= kMaxDepth) {
            out.note(file_error_from_win32(ERROR_CANT_RESOLVE_FILENAME));
            CloseHandle(h);
            return;
        }
        for (const std::wstring& name : list_names(h, out)) delete_child(h, name, depth + 1, out);
    }
    DWORD code = 0;
    if (!delete_by_handle(h, attrs, code)) out.note(file_error_from_win32(code));
    CloseHandle(h);
}

std::wstring random_letters(std::size_t n) {
    static const wchar_t kAlphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<unsigned char> bytes(n);
    if (BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return {};
    std::wstring s;
    for (unsigned char b : bytes) s.push_back(kAlphabet[b % 36]);
    return s;
}

// Full control for administrators and SYSTEM; read and run (0x1200a9) for
// users and for the owner rights SID (S-1-3-4), whose entry replaces the
// right to change the list that owning the folder or a file in it would
// give whoever owns it. Protected, so nothing of the parent's list comes in;
// every entry passes to the files and folders put inside.
constexpr wchar_t kAdminWriteSddl[] =
    L"D:P(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;S-1-3-4)";

struct LocalFreer {
    void operator()(void* p) const { LocalFree(p); }
};

}  // namespace

MadeFolder make_private_folder(const std::filesystem::path& parent, std::string_view prefix, FolderAccess access) {
    MadeFolder made;
    std::unique_ptr<void, LocalFreer> descriptor;
    if (access == FolderAccess::admin_write && running_as_administrator()) {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminWriteSddl, SDDL_REVISION_1, &sd, nullptr)) {
            made.error = file_error_from_win32(GetLastError());
            return made;
        }
        descriptor.reset(sd);
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor.get(), FALSE};
    DWORD code = ERROR_ALREADY_EXISTS;
    for (int i = 0; i < kNameTries; ++i) {
        const std::wstring tail = random_letters(16);
        if (tail.empty()) {
            made.error = file_error_other("no hay números aleatorios para el nombre de la carpeta");
            return made;
        }
        const std::filesystem::path p = parent / (utf8_path(prefix).native() + tail);
        // Fails on anything already there, a link or junction included.
        if (CreateDirectoryW(p.c_str(), descriptor ? &attributes : nullptr)) {
            made.path = p;
            return made;
        }
        code = GetLastError();
        if (code != ERROR_ALREADY_EXISTS && code != ERROR_FILE_EXISTS) break;
    }
    made.error = file_error_from_win32(code);
    return made;
}

std::optional<FileError> delete_tree(const std::filesystem::path& path) {
    if (auto refused = tree_delete_refusal(path, true)) return refused;
    HANDLE h = CreateFileW(path.c_str(), kFullAccess, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    DWORD code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (h == INVALID_HANDLE_VALUE && (code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION)) {
        h = CreateFileW(path.c_str(), kDeleteAccess, kShareAll, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        code = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (is_missing(code)) return std::nullopt;
        return file_error_from_win32(code);
    }
    Outcome out;
    delete_open_entry(h, 0, out);
    return out.error;
}
