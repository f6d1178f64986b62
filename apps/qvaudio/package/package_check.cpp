// Checks an update package the way the updater will read it:
//
//   qva_package_check PACKAGE.zip ROOT SCRATCH
//
// The package is unpacked with the updater's own reader into SCRATCH (which
// it replaces), and the result must equal the installation folder ROOT file
// for file (ROOT's data folder aside), hold what an installation cannot run
// without, and every entry of the archive must lie in the package's top
// folder. Prints the number of files; any difference is an error (exit 1).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <string_view>

#include "zip.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTop = "QVAudio";

// What a working installation holds in any case.
constexpr const char* kRequired[] = {
    "qvaudio.exe",       "dsp/qvdyn.dll",         "dsp/qvvoz.dll",          "ui/index.html",
    "LICENSES.txt",      "hrir/LICENSES.txt",     "hrir/d1/info.json",      "hrir/ku100/info.json",
    "hrir/fabian/info.json",
};

bool read_bytes(const fs::path& p, std::string& out) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Relative path (with "/") -> absolute path of every plain file below a
// folder; `skip_data` leaves the top-level data folder out.
bool list_files(const fs::path& folder, bool skip_data, std::map<std::string, fs::path>& out) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    if (ec) return false;
    for (; it != end; it.increment(ec)) {
        if (ec) return false;
        const fs::path rel = it->path().lexically_relative(folder);
        if (skip_data && it.depth() == 0 && rel.generic_string() == "data") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec)) out[rel.generic_string()] = it->path();
    }
    return true;
}

int fail(const std::string& what) {
    std::fprintf(stderr, "qva_package_check: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: qva_package_check PACKAGE.zip ROOT SCRATCH\n", stderr);
        return 2;
    }
    const fs::path zip = argv[1], root = argv[2], scratch = argv[3];

    std::string archive;
    if (!read_bytes(zip, archive)) return fail("cannot read " + zip.string());
    const qvu::ZipDirectory dir = qvu::read_zip_directory(archive);
    if (!dir.error.empty()) return fail(dir.error);
    const std::string prefix = std::string(kTop) + "/";
    for (const auto& e : dir.entries) {
        if (e.name.compare(0, prefix.size(), prefix) != 0) return fail("entry outside " + prefix + ": " + e.name);
        if (e.method != 8) return fail("entry not deflated: " + e.name);
    }

    const qvu::ExtractResult unpacked = qvu::extract_package(zip, scratch);
    if (!unpacked.ok()) return fail(unpacked.error);
    if (unpacked.files != dir.entries.size())
        return fail("unpacked " + std::to_string(unpacked.files) + " of " + std::to_string(dir.entries.size()) +
                    " entries");

    std::map<std::string, fs::path> want, got;
    if (!list_files(root, true, want)) return fail("cannot list " + root.string());
    if (!list_files(scratch, false, got)) return fail("cannot list " + scratch.string());
    for (const char* required : kRequired) {
        if (!got.count(required)) return fail(std::string("package lacks ") + required);
    }
    for (const auto& [rel, path] : want) {
        auto it = got.find(rel);
        if (it == got.end()) return fail("package lacks " + rel);
        std::string a, b;
        if (!read_bytes(path, a) || !read_bytes(it->second, b)) return fail("cannot read " + rel);
        if (a != b) return fail("unpacked file differs: " + rel);
    }
    for (const auto& [rel, path] : got) {
        if (!want.count(rel)) return fail("package holds a file the installation folder lacks: " + rel);
    }
    std::printf("%zu files\n", got.size());
    return 0;
}
