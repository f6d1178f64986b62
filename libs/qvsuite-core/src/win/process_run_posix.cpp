// Linux stand-in of the process runners: posix_spawn with pipes, the child
// in a process group of its own so that the time limit ends all it started;
// code page 437 stands for the OEM code page.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "cp437.h"
#include "process_run.h"
#include "process_run_platform.h"
#include "sys.h"

extern char** environ;

namespace {

// The process groups of the runs under way, ended at quit. A group leaves
// the set under the lock in the same step that reaps its leader, so that
// a reused process id is never taken for it.
std::mutex g_groups_mu;
std::set<pid_t>& running_groups() {
    static std::set<pid_t> groups;
    return groups;
}

std::string errno_text(int err) { return file_error_display(file_error_from_errno(err)); }

// argv for posix_spawn: the strings stay owned by `store`.
std::vector<char*> make_argv(std::vector<std::string>& store) {
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    return argv;
}

struct Fd {
    int fd = -1;
    ~Fd() { reset(); }
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// One pipe drained on a thread of its own; `done` tells the poller.
struct Reader {
    std::string bytes;
    std::atomic<bool> done{false};
    std::thread thread;
};

// The readers of one run wait on their pipe and on this wake-up pipe: a
// grandchild that left the run's process group (setsid) can hold the output
// pipes open for as long as it likes, and at the time limit the readers
// must stop all the same.
struct ReaderStop {
    int wake_r = -1, wake_w = -1;
    std::atomic<bool> stopped{false};
    ReaderStop() {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) == 0) {
            wake_r = p[0];
            wake_w = p[1];
        }
    }
    ~ReaderStop() {
        if (wake_r >= 0) ::close(wake_r);
        if (wake_w >= 0) ::close(wake_w);
    }
    ReaderStop(const ReaderStop&) = delete;
    ReaderStop& operator=(const ReaderStop&) = delete;
    void stop() {
        if (stopped.exchange(true)) return;
        if (wake_w >= 0) {
            const char b = 1;
            while (::write(wake_w, &b, 1) < 0 && errno == EINTR) {
            }
        }
    }
};

// The environment as exec wants it.
std::vector<std::string> environment_strings(const std::optional<EnvList>& env) {
    std::vector<std::string> out;
    if (!env) {
        for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
        return out;
    }
    // A later pair replaces an earlier one of the same name.
    for (std::size_t i = 0; i < env->size(); ++i) {
        bool replaced = false;
        for (std::size_t j = i + 1; j < env->size() && !replaced; ++j) replaced = (*env)[j].first == (*env)[i].first;
        if (!replaced) out.push_back((*env)[i].first + "=" + (*env)[i].second);
    }
    return out;
}

// The file to start for `program`: a path as it is, a bare name from the
// absolute folders of PATH only (posix_spawnp would also search the current
// folder through an empty or relative entry). ENOENT when none holds it.
std::optional<std::string> program_file(const std::string& program, int& error) {
    if (program.find('/') != std::string::npos) return program;
    const auto found = find_in_search_path(env_var("PATH").value_or(""), program, [](const std::string& p) {
        struct stat st{};
        return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
    });
    if (!found) error = program.empty() ? EINVAL : ENOENT;
    return found;
}

// Reads until the pipe's end; once stopped, takes what the pipe already
// holds and no more.
void start_reader(Reader& r, int fd, ReaderStop& stop) {
    r.thread = std::thread([&r, fd, &stop] {
        char buf[65536];
        int after_stop = 0;
        for (;;) {
            const bool last = stop.stopped.load();
            if (last && ++after_stop > 16) break;
            pollfd p[2] = {{fd, POLLIN, 0}, {stop.wake_r, POLLIN, 0}};
            const int n = ::poll(p, last || stop.wake_r < 0 ? 1 : 2, last ? 0 : (stop.wake_r < 0 ? 30 : -1));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            if (p[0].revents == 0) {
                if (last) break;
                continue;  // woken: look at the stop flag again
            }
            const ssize_t got = ::read(fd, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            r.bytes.append(buf, static_cast<std::size_t>(got));
        }
        ::close(fd);
        r.done = true;
    });
}

}  // namespace

std::string oem_to_utf8(std::string_view bytes) { return cp437_to_utf8(bytes); }

namespace runplat {

std::filesystem::path default_tool_path(SystemTool) { return {}; }

// Linux has none of the tools; tests' stand-ins find the system's own
// programs and nothing of the caller's environment.
EnvList system_tool_environment() { return {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}; }

Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit, const std::optional<EnvList>& env) {
    using Clock = std::chrono::steady_clock;
    Captured result;
    int out_pipe[2], err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
        result.start_error = errno_text(errno);
        return result;
    }
    Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        result.start_error = errno_text(errno);
        return result;
    }
    Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&fa);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out_w.fd, 1);
    posix_spawn_file_actions_adddup2(&fa, err_w.fd, 2);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> store = {program};
    store.insert(store.end(), args.begin(), args.end());
    auto argv = make_argv(store);
    std::vector<std::string> env_store = environment_strings(env);
    auto envp = make_argv(env_store);
    pid_t pid = 0;
    const auto start = Clock::now();
    int rc = 0;
    const auto file = program_file(program, rc);
    if (file) {
        // The group is known before anything the child does can be seen.
        std::lock_guard lock(g_groups_mu);
        rc = posix_spawn(&pid, file->c_str(), &fa, &attr, argv.data(), envp.data());
        if (rc == 0) running_groups().insert(pid);
    }
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        result.start_error = errno_text(rc);
        return result;
    }
    out_w.reset();
    err_w.reset();

    ReaderStop stop;
    Reader out, err;
    start_reader(out, out_r.fd, stop);
    out_r.fd = -1;
    start_reader(err, err_r.fd, stop);
    err_r.fd = -1;

    auto past_limit = [&] { return limit && Clock::now() - start > *limit; };
    auto reap = [&](int options, int& status) {
        std::lock_guard lock(g_groups_mu);
        const pid_t w = ::waitpid(pid, &status, options);
        if (w == pid || (w < 0 && errno != EINTR)) running_groups().erase(pid);
        return w;
    };
    for (;;) {
        int status = 0;
        pid_t w = reap(WNOHANG, status);
        if (w == pid) {
            result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (w < 0 && errno != EINTR) {
            result.code = -1;
            break;
        }
        if (w == 0 && past_limit()) {
            ::kill(-pid, SIGKILL);
            while (reap(0, status) < 0 && errno == EINTR) {
            }
            result.timed_out = true;
            result.code = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The output may still be held open by what the program started: what
    // stayed in its group ends with it at the limit, and the readers stop
    // there whatever else holds the pipes. The program's own exit code stays.
    while (limit && !result.timed_out && !(out.done && err.done)) {
        if (past_limit()) {
            ::kill(-pid, SIGKILL);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (result.timed_out) stop.stop();
    out.thread.join();
    err.thread.join();
    result.out = std::move(out.bytes);
    result.err = std::move(err.bytes);
    return result;
}

}  // namespace runplat

std::optional<std::string> start_program(const std::string& program, const std::vector<std::string>& args,
                                         const std::string& working_dir, const std::optional<EnvList>& env) {
    std::vector<std::string> env_store = environment_strings(env);
    auto envp = make_argv(env_store);
    std::vector<std::string> store = {program};
    store.insert(store.end(), args.begin(), args.end());
    auto argv = make_argv(store);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, working_dir.c_str());
    pid_t pid = 0;
    int rc = 0;
    const auto file = program_file(program, rc);
    if (file) rc = posix_spawn(&pid, file->c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return errno_text(rc);
    // Reap the child without making the caller wait for it.
    try {
        std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    } catch (...) {
    }
    return std::nullopt;
}

void end_running_programs() {
    std::lock_guard lock(g_groups_mu);
    for (pid_t group : running_groups()) ::kill(-group, SIGKILL);
}

void open_with_shell(const std::string& target) { (void)start_program("xdg-open", {target}); }
