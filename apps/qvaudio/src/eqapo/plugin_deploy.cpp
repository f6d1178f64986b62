/*
 * Puts a plug-in DLL beside Equalizer APO's configuration under a name derived from its bytes, and
 * takes the whole integration out again. Deployment goes from digest to folder, copy, rename and
 * clean-up; removal first rewrites config.txt and only then deletes what it referred to. Both put
 * new files in place by writing a temporary neighbour and renaming it. File errors come back as
 * text built by one shared formatter, and the digest cache is the only state kept between calls.
 */
#include "plugin_deploy.h"

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "eqapo_fs.h"
#include "json_file.h"
#include "json_value.h"
#include "sha.h"

namespace qva {

// The Windows code wins over the general one when both are set. A text "Access is denied. (os
// error 5)" with code 5 and path C:\a becomes "[Errno 5] Access is denied.: 'C:\a'", so the number
// is not shown twice.
std::string os_error_text(const FileError& error, std::string_view path_text) {
    std::string message = error.text;
    if (auto cut = message.find(" (os error"); cut != std::string::npos) message.resize(cut);
    std::string out;
    if (error.win_code || error.os_code != 0) {
        const int code = error.win_code ? static_cast<int>(*error.win_code) : error.os_code;
        out = "[Errno " + std::to_string(code) + "] ";
    }
    out += message;
    out += ": '";
    out += path_text;
    out += "'";
    return out;
}

std::string os_error_text(const FileError& error, const std::filesystem::path& path) {
    return os_error_text(error, std::string_view(path_utf8(path)));
}

// Only a missing file counts as empty. Other failures must stay errors, or remove_integration
// would take an unreadable config.txt for an empty one and overwrite it.
AudioResult<std::string> read_text_or_empty(const std::filesystem::path& path) {
    std::string text;
    if (auto e = read_text_universal(path, text)) {
        if (e->kind == FileError::Kind::not_found) return std::string();
        return AudioResult<std::string>::failure(os_error_text(*e, path));
    }
    return text;
}

// Expects bare LF line ends: a CR already in front of an LF is kept, so "\r\n" would come out as
// "\r\r\n".
std::string lf_to_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 2);
    for (char c : text) {
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// The temporary file lies in the same folder as the target, so the rename stays on one volume and
// a failed write leaves the old file untouched.
std::optional<std::string> write_text_atomic_crlf(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path temp = path;
    temp += ".qva";
    if (auto e = write_file_bytes(temp, lf_to_crlf(text))) return os_error_text(*e, temp);
    if (auto e = rename_replace(temp, path)) return os_error_text(*e, path);
    return std::nullopt;
}

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and pass unchanged, whatever the
    // locale.
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

// Hashing a plug-in of about a megabyte takes milliseconds, and every apply
// deploys it again; the digest is kept while the file's size and time stay.
struct DigestCache {
    struct Entry {
        std::uintmax_t size;
        std::filesystem::file_time_type time;
        std::string hash8;
    };
    // Guards the map only; hashing runs outside the lock, so two threads may both hash a new file
    // and store the same result.
    std::mutex mu;
    std::map<std::filesystem::path, Entry> entries;
};

DigestCache& digest_cache() {
    static DigestCache cache;
    return cache;
}

// Size and time are taken before the bytes are read. If the file changes in between, the entry
// carries the old stamp and the next call normally misses it and hashes again.
AudioResult<std::string> content_hash8(const std::filesystem::path& dll) {
    std::error_code size_ec, time_ec;
    const std::uintmax_t size = std::filesystem::file_size(dll, size_ec);
    const auto time = std::filesystem::last_write_time(dll, time_ec);
    const bool keyed = !size_ec && !time_ec;
    DigestCache& cache = digest_cache();
    if (keyed) {
        std::lock_guard lock(cache.mu);
        auto it = cache.entries.find(dll);
        if (it != cache.entries.end() && it->second.size == size && it->second.time == time) return it->second.hash8;
    }
    std::string bytes;
    // Also reached when size or time could not be read, so the error reported is that of the
    // actual read.
    if (auto e = read_file_bytes(dll, bytes)) return AudioResult<std::string>::failure(os_error_text(*e, dll));
    const auto digest = qvu::sha1(bytes);
    // Four digest bytes give the eight hexadecimal digits used in the file name.
    std::string hash8 = qvu::hex_lower(std::span<const std::uint8_t>(digest.data(), 4));
    // A length other than the one measured means the file changed meanwhile, so that digest is
    // returned but not cached.
    if (keyed && bytes.size() == size) {
        std::lock_guard lock(cache.mu);
        cache.entries[dll] = {size, time, hash8};
    }
    return hash8;
}

}  // namespace

AudioResult<std::string> deploy_plugin_dll(const std::filesystem::path& config_dir, const std::filesystem::path& dll,
                                           std::string_view name) {
    using Result = AudioResult<std::string>;
    auto hashed = content_hash8(dll);
    if (!hashed) return hashed;
    const std::string hash8 = hashed.value();

    const std::filesystem::path folder = config_dir / std::string(kPluginFolder);
    if (auto e = create_folders(folder)) return Result::failure(os_error_text(*e, folder));

    const std::string file_name = std::string(name) + "_" + hash8 + ".dll";
    const std::filesystem::path target = folder / file_name;
    // The name carries the digest, so an existing entry is taken as the same content without
    // comparing bytes.
    if (!eqapo_fs::entry_exists(target)) {
        // Equalizer APO loads whatever sits under the final name, so the copy
        // only gets that name once it is complete.
        std::filesystem::path temp = target;
        temp += ".tmp";
        if (auto e = eqapo_fs::copy_file_replace(dll, temp)) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return Result::failure(os_error_text(*e, target));
        }
        if (auto e = rename_replace(temp, target)) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            return Result::failure(os_error_text(*e, target));
        }
    }

    // Copies no longer named by this plug-in go; the other plug-in's stay.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (!ec) {
        // Paths are gathered first because deleting while iterating leaves it unspecified what the
        // iterator still sees.
        std::vector<std::filesystem::path> doomed;
        for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const std::string entry = path_utf8(it->path().filename());
            bool keep = false;
            for (std::string_view plugin : {kDynPluginName, kVozPluginName}) {
                // While one plug-in is deployed, entries starting with the other's name and "_"
                // stay. Older copies of the deployed one, and its leftover .tmp files, go.
                if (name != plugin && entry.starts_with(std::string(plugin) + "_")) keep = true;
            }
            if (keep) continue;
            if (entry == file_name) continue;
            doomed.push_back(it->path());
        }
        for (const auto& p : doomed) {
            std::error_code ignored;
            // The status is that of the entry itself, so a symbolic link is not judged by its
            // target. Folders stay, and a copy Windows still holds loaded fails to delete and is
            // tried again at the next deployment.
            if (!std::filesystem::is_directory(std::filesystem::symlink_status(p, ignored)))
                std::filesystem::remove(p, ignored);
        }
    }

    if (auto full = eqapo_fs::full_path(target)) return path_utf8(*full);
    return path_utf8(target);
}

std::optional<std::string> remove_integration(const std::filesystem::path& config_dir,
                                              const std::filesystem::path& config_txt,
                                              const std::filesystem::path& include_file,
                                              const std::filesystem::path& backup_dir) {
    const std::filesystem::path backup = backup_dir / std::string(kBackupFileName);
    if (eqapo_fs::entry_exists(backup)) {
        std::string text;
        if (auto e = read_text_universal(backup, text)) return os_error_text(*e, backup);
        // Returning here, before any deletion, keeps the include file and folders in place while
        // config.txt may still refer to them.
        if (auto err = write_text_atomic_crlf(config_txt, text)) return err;
    } else {
        auto old = read_text_or_empty(config_txt);
        if (!old) return old.error();
        std::string out;
        for (const std::string& line : split_lines(old.value())) {
            // The whole trimmed line must match, in any ASCII case: "  INCLUDE: QVAudio.txt" goes,
            // while a commented-out include stays. The marker below is matched as a case-sensitive
            // part of the line.
            if (lower_ascii(strip_white_space(line)) == kIncludeLineLower) continue;
            if (line.find(kMarkerNeedle) != std::string::npos) continue;
            out += line;
            out += '\n';
        }
        // When no line is left, config.txt is written with a single line end instead of zero
        // bytes.
        if (out.empty()) out.push_back('\n');
        if (auto err = write_text_atomic_crlf(config_txt, out)) return err;
    }
    std::error_code ignored;
    std::filesystem::remove(include_file, ignored);
    eqapo_fs::remove_tree_no_follow(config_dir / std::string(kHrirFolder));
    eqapo_fs::remove_tree_no_follow(config_dir / std::string(kPluginFolder));
    return std::nullopt;
}

}  // namespace qva
