// An entry's access list as the tests read it back on Windows: whether it is
// protected from the parent's, and who may write.
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <filesystem>
#include <set>
#include <string>

#include "sys.h"

namespace qvtest {

struct AccessList {
    bool read = false;
    // Nothing of the parent's list comes in (SE_DACL_PROTECTED).
    bool is_protected = false;
    // The SIDs (as "S-1-...") of every allowing entry, and of those that
    // grant a right to change the entry, its contents or its list.
    std::set<std::string> grantees, writers;
};

inline AccessList read_access_list(const std::filesystem::path& path) {
    constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                         FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                         GENERIC_ALL;
    AccessList out;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    std::wstring name = path.wstring();
    if (GetNamedSecurityInfoW(name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                              &sd) != ERROR_SUCCESS)
        return out;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    out.read = dacl != nullptr && GetSecurityDescriptorControl(sd, &control, &revision);
    out.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; out.read && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) continue;
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        LPWSTR text = nullptr;
        if (!ConvertSidToStringSidW(const_cast<DWORD*>(&allowed->SidStart), &text)) continue;
        const std::string sid = narrow(std::wstring_view(text));
        LocalFree(text);
        out.grantees.insert(sid);
        if (allowed->Mask & kWriteRights) out.writers.insert(sid);
    }
    LocalFree(sd);
    return out;
}

// Administrators and SYSTEM; everyone.
inline const std::set<std::string> kAdminWriters = {"S-1-5-18", "S-1-5-32-544"};
inline const std::string kEveryone = "S-1-1-0";

// Whether this system keeps the access list a folder is made with. Wine does
// not: it turns the list into the Linux mode bits and reads back a list made
// from those (the user and SYSTEM, and everyone when others may read).
inline bool keeps_access_lists(const std::filesystem::path& parent) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;SY)(A;;FA;;;BA)", SDDL_REVISION_1, &sd,
                                                              nullptr))
        return false;
    SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
    const std::filesystem::path probe = parent / "probe_access_list";
    const bool made = CreateDirectoryW(probe.c_str(), &sa) != 0;
    LocalFree(sd);
    if (!made) return false;
    const AccessList back = read_access_list(probe);
    RemoveDirectoryW(probe.c_str());
    return back.read && back.is_protected;
}

}  // namespace qvtest
