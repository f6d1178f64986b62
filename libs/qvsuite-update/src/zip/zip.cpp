/*
 * Reads an update package from memory and writes its chosen files to disk. extract_package drives
 * the run: it loads the whole archive, read_zip_directory lists the entries, select_package_files
 * filters them and builds their relative paths, and read_entry_data unpacks one entry at a time
 * just before it is written. Errors travel as text in the result structs, and extract_package
 * tests each result before it goes on. Offsets in a ZipEntry refer to the archive bytes the
 * directory was read from, so both must be passed together.
 */
#include "zip.h"

#include <algorithm>
#include <array>
#include <system_error>

#include "cp437.h"
#include "inflate.h"
#include "json_text.h"
#include "own_folders.h"
#include "sys.h"

namespace qvu {

namespace {

constexpr std::string_view kNotZip = "File is not a zip file";
constexpr std::string_view kZip64 = "zip64 no soportado";

// Little-endian read without a bounds check: the caller must have shown that at + 1 lies inside b.
// The casts to unsigned char keep bytes from 0x80 up from being sign-extended into the high bits.
// Bytes 34 12 give 0x1234.
std::uint16_t u16_at(std::string_view b, std::uint64_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t u32_at(std::string_view b, std::uint64_t at) {
    return static_cast<std::uint32_t>(u16_at(b, at)) | (static_cast<std::uint32_t>(u16_at(b, at + 2)) << 16);
}

std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Names Windows opens as devices in any folder, with or without an extension.
bool is_device_name(std::string_view part) {
    // The name ends at the first dot and loses trailing blanks: "nul .tar.gz" becomes "nul", then
    // "NUL", and matches.
    std::string_view base = part.substr(0, part.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    const std::string up = ascii_upper(base);
    static constexpr std::string_view kFixed[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    if (std::find(std::begin(kFixed), std::end(kFixed), up) != std::end(kFixed)) return true;
    if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
    // COM10 is not a device name here, since its tail "10" has two characters and is none of the
    // superscripts.
    const std::string_view digit = std::string_view(up).substr(3);
    // COM0..COM9, LPT0..LPT9 and the superscript forms COM¹, COM², COM³.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

std::string error_text(const FileError& e) { return file_error_display(e); }

}  // namespace

std::string backslash_to_slash(std::string_view text) {
    std::string out(text);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

ZipDirectory read_zip_directory(std::string_view archive) {
    ZipDirectory dir;
    const std::uint64_t size = archive.size();
    if (size < 22) {
        dir.error = kNotZip;
        return dir;
    }
    // The end record nearest the end of the file, within the reach of the
    // longest comment.
    std::uint64_t end = size;  // none yet
    // With 100000 bytes the search goes down to 34443, which leaves room for the 22 bytes of the
    // fixed record and a comment of 65535. Smaller archives are searched down to 0, as the
    // subtraction would wrap.
    const std::uint64_t lowest = size > 22 + 65535 ? size - 22 - 65535 : 0;
    // The condition decrements before the body runs, so the first position tested is size - 22 and
    // the last is lowest itself, even when that is 0.
    for (std::uint64_t at = size - 22 + 1; at-- > lowest;) {
        if (u32_at(archive, at) == 0x06054b50) {
            end = at;
            break;
        }
    }
    if (end == size) {
        dir.error = kNotZip;
        return dir;
    }
    const std::uint16_t count = u16_at(archive, end + 10);
    const std::uint32_t dir_size = u32_at(archive, end + 12);
    const std::uint32_t dir_offset = u32_at(archive, end + 16);
    if (count == 0xFFFF || dir_offset == 0xFFFFFFFFu) {
        dir.error = kZip64;
        return dir;
    }
    // Bytes prepended to the archive shift every stored offset by `concat`.
    if (end < std::uint64_t(dir_size) + dir_offset) {
        dir.error = kNotZip;
        return dir;
    }
    // With the end record at 160, a directory of 50 bytes and a stored offset of 100, concat is 10
    // and the directory starts at 110. The check above keeps this from wrapping.
    const std::uint64_t concat = end - dir_size - dir_offset;
    std::uint64_t p = dir_offset + concat;
    dir.entries.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        // The fixed part of a record is 46 bytes, so this must pass before the field reads below.
        // A failure clears the entries already gathered, so an error never comes with a partial
        // list.
        if (p + 46 > size) {
            dir.entries.clear();
            dir.error = kNotZip;
            return dir;
        }
        if (u32_at(archive, p) != 0x02014b50) {
            dir.entries.clear();
            dir.error = "Bad magic number for central directory";
            return dir;
        }
        ZipEntry e;
        e.flags = u16_at(archive, p + 8);
        e.method = u16_at(archive, p + 10);
        e.crc = u32_at(archive, p + 16);
        const std::uint32_t csize = u32_at(archive, p + 20), usize = u32_at(archive, p + 24);
        const std::uint16_t name_len = u16_at(archive, p + 28), extra_len = u16_at(archive, p + 30),
                            comment_len = u16_at(archive, p + 32);
        const std::uint32_t offset = u32_at(archive, p + 42);
        if (csize == 0xFFFFFFFFu || usize == 0xFFFFFFFFu || offset == 0xFFFFFFFFu) {
            dir.entries.clear();
            dir.error = kZip64;
            return dir;
        }
        if (p + 46 + name_len + extra_len + comment_len > size) {
            dir.entries.clear();
            dir.error = kNotZip;
            return dir;
        }
        std::string_view raw = archive.substr(p + 46, name_len);
        // The name is cut at its first NUL, yet the step to the next record below still uses the
        // full name_len.
        raw = raw.substr(0, raw.find('\0'));
        // Flag bit 11 (0x800) marks a UTF-8 name. Slashes are unified here, so the path checks
        // later split "..\x" at its backslash and see the ".." part.
        e.name = backslash_to_slash((e.flags & 0x800) ? utf8_sanitize(raw) : cp437_to_utf8(raw));
        e.compressed_size = csize;
        e.uncompressed_size = usize;
        e.header_offset = std::uint64_t(offset) + concat;
        dir.entries.push_back(std::move(e));
        p += 46 + name_len + extra_len + comment_len;
    }
    return dir;
}

bool path_part_allowed(std::string_view part) {
    if (part == "." || part == "..") return false;
    for (char ch : part) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::string_view(":<>\"|?*").find(ch) != std::string_view::npos) return false;
    }
    if (!part.empty() && (part.back() == '.' || part.back() == ' ')) return false;
    return !is_device_name(part);
}

PackageSelection select_package_files(const std::vector<ZipEntry>& entries, std::string_view top) {
    PackageSelection sel;
    const std::string prefix = std::string(top) + "/";
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string& name = entries[i].name;
        // The slash in the prefix keeps a sibling such as "QVAudio2/x" from matching when top is
        // "QVAudio".
        if (name.ends_with('/') || !name.starts_with(prefix)) continue;
        const std::string_view rel = std::string_view(name).substr(prefix.size());
        std::vector<std::string_view> parts;
        // A second slash right after the prefix would make the rest an absolute path, so it
        // refuses the package, while "a//b" further down just loses its empty part and becomes
        // "a/b".
        bool refused = rel.starts_with('/');
        for (std::size_t start = 0; !refused;) {
            const std::size_t slash = rel.find('/', start);
            const std::string_view part = rel.substr(start, slash == std::string_view::npos ? rel.npos : slash - start);
            if (!part.empty()) {
                if (!path_part_allowed(part)) refused = true;
                parts.push_back(part);
            }
            if (slash == std::string_view::npos) break;
            start = slash + 1;
        }
        // Runs before the data and tools filter, so a forbidden name inside those folders refuses
        // the package too. Files gathered so far are dropped.
        if (refused) {
            sel.files.clear();
            sel.error = "ruta no permitida en el paquete: " + name;
            return sel;
        }
        if (parts.empty()) continue;
        const std::string first = ascii_upper(parts[0]);
        if (first == "DATA" || first == "TOOLS") continue;
        PackageFile f;
        f.entry = i;
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (k > 0) f.relative.push_back('/');
            f.relative.append(parts[k]);
        }
        sel.files.push_back(std::move(f));
    }
    if (sel.files.empty()) sel.error = "el paquete no trae la carpeta " + std::string(top);
    return sel;
}

EntryData read_entry_data(std::string_view archive, const ZipEntry& entry) {
    EntryData d;
    const std::uint64_t size = archive.size();
    const std::uint64_t at = entry.header_offset;
    if (at + 4 > size || u32_at(archive, at) != 0x04034b50) {
        d.error = "Bad magic number for file header";
        return d;
    }
    if (entry.flags & 1) {
        d.error = "File '" + entry.name + "' is encrypted, password required for extraction";
        return d;
    }
    if (at + 30 > size) {
        d.error = kNotZip;
        return d;
    }
    // Name and extra lengths come from the local header, since its extra field can differ from the
    // directory's. A header at 100 with a 12-byte name and 28 extra bytes puts the data at 170.
    const std::uint64_t start = at + 30 + u16_at(archive, at + 26) + u16_at(archive, at + 28);
    // The size comes from the directory entry, because a local header may hold zero there when the
    // sizes follow the data.
    if (start + entry.compressed_size > size) {
        d.error = kNotZip;
        return d;
    }
    const std::string_view data = archive.substr(start, entry.compressed_size);
    if (entry.method == 0) {
        d.bytes.assign(data);
    } else if (entry.method == 8) {
        InflateResult r = inflate(data, entry.uncompressed_size);
        if (!r.ok()) {
            d.error = std::move(r.error);
            return d;
        }
        d.bytes = std::move(r.bytes);
    } else {
        d.error = "compression type " + std::to_string(entry.method);
        return d;
    }
    if (crc32(d.bytes) != entry.crc) {
        d.bytes.clear();
        d.error = "Bad CRC-32 for file '" + entry.name + "'";
    }
    return d;
}

ExtractResult extract_package(const std::filesystem::path& zip_path, const std::filesystem::path& target) {
    ExtractResult r;
    std::string archive;
    if (std::optional<FileError> e = read_file_bytes(zip_path, archive)) {
        r.error = error_text(*e);
        return r;
    }
    const ZipDirectory dir = read_zip_directory(archive);
    if (!dir.error.empty()) {
        r.error = dir.error;
        return r;
    }
    const PackageSelection sel = select_package_files(dir.entries, "QVAudio");
    if (!sel.error.empty()) {
        r.error = sel.error;
        return r;
    }
    (void)delete_tree(target);  // a leftover that cannot go is overwritten below
    for (const PackageFile& f : sel.files) {
        const ZipEntry& entry = dir.entries[f.entry];
        const std::filesystem::path path = target / utf8_path(f.relative);
        if (std::optional<FileError> e = create_folders(path.parent_path())) {
            r.error = error_text(*e);
            return r;
        }
        // Unpacked in memory and checked before the write, so an entry that fails here leaves no
        // file of its own.
        EntryData data = read_entry_data(archive, entry);
        if (!data.error.empty()) {
            r.error = std::move(data.error);
            return r;
        }
        if (std::optional<FileError> e = write_file_bytes(path, data.bytes)) {
            r.error = error_text(*e);
            return r;
        }
        ++r.files;
    }
    return r;
}

}  // namespace qvu
