// Linux stand-ins of the system helpers: the program runs there only in demo
// mode and in tests.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "sys.h"
#include "sys_platform.h"

namespace {

// Writes all bytes to an open descriptor and closes it.
std::optional<FileError> write_and_close(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            // errno is read before close, which may overwrite it.
            FileError e = file_error_from_errno(errno);
            ::close(fd);
            return e;
        }
        // write may take fewer bytes than asked: of 100 it may take 60, and the next round sends
        // the other 40.
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (::close(fd) != 0) return file_error_from_errno(errno);
    return std::nullopt;
}

}  // namespace

namespace sysplat {
std::filesystem::path executable_path() {
    std::error_code ec;
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}
}  // namespace sysplat

// Call it straight after the failing call, since a later library call may change errno.
FileError last_file_error() { return file_error_from_errno(errno); }

std::string system_error_message(std::uint32_t code) { return "error del sistema " + std::to_string(code); }

std::optional<FileError> read_file_bytes(const std::filesystem::path& path, std::string& out) {
    out.clear();
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return last_file_error();
    struct stat st {};
    // Opening a directory for reading succeeds on Linux, so it is refused here with its own error.
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return file_error_from_errno(EISDIR);
    }
    // The size is only a hint: files under /proc report 0 yet have content, so the loop reads
    // until the end of the file. If fstat failed, the size is still 0 and nothing is reserved.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            FileError e = last_file_error();
            ::close(fd);
            // A failed read leaves out empty, not half filled.
            out.clear();
            return e;
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return std::nullopt;
}

std::optional<FileError> write_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return last_file_error();
    return write_and_close(fd, bytes);
}

std::optional<FileError> rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Replaces an existing target in one step; both paths must be on the same file system, or it
    // fails with EXDEV.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_file_error();
    return std::nullopt;
}

double unix_now() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    if (ts.tv_sec < 0) return 0.0;
    // For example, 123456789 ns becomes 1234567 ticks, which is 0.1234567 s.
    long long ticks = ts.tv_nsec / 100;  // 100 ns resolution, as on Windows
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ticks) / 10000000.0;
}

void info_box(std::string_view text, std::string_view caption) {
    std::string line(caption);
    line += ": ";
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

bool relaunch_elevated(const std::vector<std::string>&) { return false; }

bool running_as_administrator() { return ::geteuid() == 0; }

void kill_process(std::uint32_t pid) {
    // kill reads 0 as the caller's whole process group and negative numbers as groups or everyone:
    // 4294967295 would turn into -1, every process this one may signal.
    if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return;
    ::kill(static_cast<pid_t>(pid), SIGKILL);
}

std::optional<FileError> append_file_bytes(const std::filesystem::path& path, std::string_view bytes) {
    // O_APPEND puts each write at the current end of the file, also when another process appends
    // meanwhile.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return last_file_error();
    return write_and_close(fd, bytes);
}

std::optional<std::string> env_var(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> env_text(std::string_view name) {
    auto value = env_var(name);
    if (!value || !utf8_valid(*value)) return std::nullopt;
    return value;
}

// On Linux the system and generic categories both carry errno numbers, so the category is not
// looked at.
FileError file_error_from_error_code(const std::error_code& ec) { return file_error_from_errno(ec.value()); }

std::filesystem::path utf8_path(std::string_view text) { return std::filesystem::path(std::string(text)); }

std::string path_utf8(const std::filesystem::path& p) {
    const std::string& s = p.native();
    return utf8_valid(s) ? s : utf8_sanitize(s);
}
