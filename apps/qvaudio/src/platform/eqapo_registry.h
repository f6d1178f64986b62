// Equalizer APO detection and the registry helpers behind it and the
// diagnosis. The registry itself sits behind RegistryReader (registry_win.cpp
// on Windows, fakes in tests); decoding of value data, the GUID search and the
// path rules are portable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audio_platform.h"
#include "endpoints.h"  // Outcome

namespace qva {

// Registry value types (winnt.h numbers).
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Extra access flags that pick the registry view.
inline constexpr std::uint32_t kRegDefaultView = 0;
inline constexpr std::uint32_t kRegView64 = 0x0100;  // KEY_WOW64_64KEY
inline constexpr std::uint32_t kRegView32 = 0x0200;  // KEY_WOW64_32KEY

enum class RegRoot { LocalMachine, CurrentUser };

// What one value holds: text (REG_SZ, REG_EXPAND_SZ, not expanded), list of
// texts (REG_MULTI_SZ), integer (REG_DWORD, REG_QWORD) or something else.
struct RegOther {
    bool operator==(const RegOther&) const = default;
};
using RegValue = std::variant<std::string, std::vector<std::string>, std::uint64_t, RegOther>;

// One raw value as the registry hands it over.
struct RegRawValue {
    std::string name;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
};

class RegistryReader {
public:
    virtual ~RegistryReader() = default;
    // Type and data of one value (empty name: the key's default value); none
    // when the key cannot be opened or the value is missing.
    virtual std::optional<RegRawValue> read_value(RegRoot root, const std::string& path,
                                                  const std::string& name, std::uint32_t view) = 0;
    // Subkey names in enumeration order, or the registry error text of opening.
    virtual Outcome<std::vector<std::string>> subkeys(RegRoot root, const std::string& path,
                                                      std::uint32_t view) = 0;
    // Every value in enumeration order, or the registry error text of opening.
    virtual Outcome<std::vector<RegRawValue>> values(RegRoot root, const std::string& path,
                                                     std::uint32_t view) = 0;
};

#ifdef _WIN32
std::shared_ptr<RegistryReader> make_windows_registry();
// The system's message for an error code (FormatMessageW, system table,
// inserts ignored); empty when Windows has none.
std::string windows_message_text(std::uint32_t code);
#endif

// Decodes value data by its type (see RegValue). Text kinds read UTF-16 up
// to the first NUL; a list ends at its first empty text; an odd last byte is
// ignored; a DWORD/QWORD with too little data is "other".
RegValue reg_value_from_data(std::uint32_t type, const std::uint8_t* data, std::size_t size);
RegValue reg_value_from_raw(const RegRawValue& raw);

// "[WinError {code}] {message}" with trailing "." and characters up to U+0020
// cut from the message.
std::string registry_error_text(std::uint32_t code, const std::string& system_message);

// Every 38-character "{...}" group of hexadecimal digits and dashes, left to
// right, never overlapping.
std::vector<std::string> find_guids(std::string_view text);
// The last of them in lower case.
std::optional<std::string> last_guid_lower(std::string_view text);
// ASCII lower-casing (GUID texts are ASCII).
std::string ascii_lower(std::string_view text);

// Folder and name joined by the Windows path rules.
std::string join_path_text(const std::string& folder, const std::string& name);

// Where the detection looks for things besides the registry.
struct EqapoLocator {
    std::shared_ptr<RegistryReader> registry;
    // The Program Files folder (the known folder, not the environment
    // variable a user can change); none falls back to "C:\Program Files".
    std::function<std::optional<std::string>()> program_files;
    // Whether a path names an existing folder (links followed).
    std::function<bool(const std::string&)> is_folder;
};

// Equalizer APO's install and config folders, or none when not installed.
std::optional<JsonValue> read_eqapo_paths(const EqapoLocator& where);

// DeviceSelector.exe, else Configurator.exe in paths["install"], when present.
std::optional<std::string> find_eqapo_selector(const JsonValue& paths,
                                               const std::function<bool(const std::string&)>& exists);

// Whether a path exists (file or folder), through an explicit UTF-8 path.
bool path_exists_utf8(const std::string& path);
bool folder_exists_utf8(const std::string& path);

}  // namespace qva
