// libFuzzer target of the zip reader: directory, file choice with its path
// checks, and the unpacking of every chosen entry that declares at most
// 1 MiB, all in memory.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view archive(reinterpret_cast<const char*>(data), size);
    const qvu::ZipDirectory dir = qvu::read_zip_directory(archive);
    if (!dir.error.empty()) return 0;
    const qvu::PackageSelection sel = qvu::select_package_files(dir.entries, "QVAudio");
    for (const qvu::PackageFile& f : sel.files) {
        // Every chosen path is relative, and each of its parts may be written.
        if (f.relative.empty() || f.relative.front() == '/' || f.relative.back() == '/') std::abort();
        for (std::size_t a = 0;;) {
            const std::size_t slash = f.relative.find('/', a);
            const std::string_view part = std::string_view(f.relative).substr(a, slash - a);
            if (part.empty() || !qvu::path_part_allowed(part)) std::abort();
            if (slash == std::string::npos) break;
            a = slash + 1;
        }
        const qvu::ZipEntry& e = dir.entries[f.entry];
        if (e.uncompressed_size > (1u << 20)) continue;
        const qvu::EntryData d = qvu::read_entry_data(archive, e);
        if (d.error.empty() && d.bytes.size() > e.uncompressed_size && e.method == 8) std::abort();
    }
    return 0;
}
