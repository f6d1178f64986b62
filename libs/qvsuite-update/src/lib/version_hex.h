// Version numbers and hexadecimal input of the update library. Versions turn
// into lists of integers so 2.0.100 is newer than 2.0.99 (a malformed version
// becomes the lowest, [0]); hexadecimal texts decode to bytes with the forms
// earlier releases accepted, so old key files and version texts keep working.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvu {

// Signed 128-bit integers (a GCC/Clang built-in type).
__extension__ typedef __int128 VersionPart;
using VersionList = std::vector<VersionPart>;

// Trims Unicode white space, drops every leading lower-case "v", splits at
// "." and reads each part with parse_version_part; any failing part gives [0].
VersionList parse_version(std::string_view text);

// One part: trimmed, optional sign, decimal digits (ASCII or the Unicode
// decimal digit blocks) with single underscores between them; nothing when
// malformed or beyond 128 bits.
std::optional<VersionPart> parse_version_part(std::string_view text);

// Order of versions: element by element, the first difference decides; a
// list that is a prefix of the other is the older. Negative, zero, positive.
int compare_versions(const VersionList& a, const VersionList& b);
// True when `candidate` is newer than `running` (both as texts).
bool version_newer(std::string_view candidate, std::string_view running);

// Decimal text of a version list, for messages and tests ("[2, 0, 83]").
std::string version_list_text(const VersionList& v);

// Bytes of a hexadecimal text, two digits per byte (either case); blanks,
// tabs, LF, FF and CR are skipped between pairs (not inside one). On failure
// the error names the character position (counted in code points):
// "non-hexadecimal number found in fromhex() arg at position N".
struct FromHexResult {
    std::string bytes;
    std::string error;  // empty on success
    bool ok() const { return error.empty(); }
};
FromHexResult fromhex(std::string_view text);

// A 32-byte key from a text of 64 hexadecimal digits (white space around it
// allowed); nothing otherwise.
std::optional<std::array<std::uint8_t, 32>> hex32(std::string_view text);

}  // namespace qvu
