// Linux stand-ins for the local-time conversion and the folder listing.
#include <dirent.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>

#include "json_file_platform.h"

namespace json_file_platform {

bool local_time_from_ticks(std::uint64_t ticks, CivilTime& out) {
    // Same limit as the Windows conversion: file times above 2^63 - 1 fail.
    constexpr std::uint64_t kEpoch = 116444736000000000ULL;
    // Ticks before 1970 are refused too, which keeps the unsigned subtraction below from wrapping.
    if (ticks > 0x7FFFFFFFFFFFFFFFULL || ticks < kEpoch) return false;
    // Ticks are 100 ns long: 864,000,000,000 past the epoch give 86,400 seconds, one day.
    // Fractions of a second are dropped.
    time_t secs = static_cast<time_t>((ticks - kEpoch) / 10000000ULL);
    struct tm tm {};
    if (localtime_r(&secs, &tm) == nullptr) return false;
    out.year = tm.tm_year + 1900LL;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return true;
}

std::optional<FileError> copy_entries(const std::filesystem::path& source, const std::filesystem::path& target) {
    DIR* dir = ::opendir(source.c_str());
    if (dir == nullptr) return last_file_error();
    std::optional<FileError> result;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // has to be cleared before the call.
        errno = 0;
        struct dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            if (errno != 0) result = last_file_error();
            break;
        }
        std::string name = ent->d_name;
        if (name == "." || name == "..") continue;
        std::filesystem::path from = source / name, to = target / name;
        struct stat st {};
        // lstat describes a link itself and not its target, so a link to a folder isn't entered
        // and can't lead the recursion in a circle.
        if (::lstat(from.c_str(), &st) != 0) {
            result = last_file_error();
            break;
        }
        if (S_ISDIR(st.st_mode)) {
            // Assigns and tests in one step: an error ends the loop with break, not return, so
            // that closedir still runs.
            if ((result = create_folders(to))) break;
            if ((result = copy_entries(from, to))) break;
            continue;
        }
        std::error_code ec;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
        if (ec) {
            result = file_error_from_error_code(ec);
            break;
        }
    }
    ::closedir(dir);
    return result;
}

}  // namespace json_file_platform
