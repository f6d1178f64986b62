/*
 * Starts a program in its own process group and collects its standard output and error through two
 * pipes until it ends or the limit passes. One loop both polls the pipes and checks for the exit,
 * so a full pipe can't block the child. Afterwards the group is killed, the child reaped and the
 * two outputs joined, standard output first.
 */
#include "posix_test_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qva::manualtest {

BrowserRun run_posix(const std::filesystem::path& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds limit) {
    int out[2], err[2];
    if (::pipe(out) != 0) return {-1, std::strerror(errno)};
    if (::pipe(err) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return {-1, std::strerror(errno)};
    }
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // These pointers refer into argv_text, which must not change from here until execv.
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execv(program.c_str(), argv.data());
        // Reached only when execv fails. The text goes through the error pipe, so the caller gets
        // it as output along with exit code 127.
        std::string msg = std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")";
        (void)!::write(2, msg.data(), msg.size());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return {-1, std::strerror(errno)};
    }
    std::string bytes[2];
    int fds[2] = {out[0], err[0]};
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool exited = false, timed_out = false;
    while (true) {
        if (!exited && ::waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            // A helper that inherited the pipes could hold them open after the program ends, so
            // draining gets at most two more seconds.
            deadline = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::seconds(2));
        }
        if (fds[0] < 0 && fds[1] < 0 && exited) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // Running out of draining time after a normal exit isn't a timeout, and the real exit
            // code is kept.
            timed_out = !exited;
            break;
        }
        pollfd p[2];
        int n = 0;
        for (int fd : fds)
            if (fd >= 0) p[n++] = {fd, POLLIN, 0};
        ::poll(p, static_cast<nfds_t>(n), 30);
        for (int k = 0; k < n; ++k) {
            if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[4096];
            ssize_t got = ::read(p[k].fd, buf, sizeof buf);
            int idx = p[k].fd == fds[0] ? 0 : 1;
            if (got > 0) {
                bytes[idx].append(buf, static_cast<std::size_t>(got));
            } else {
                ::close(fds[idx]);
                fds[idx] = -1;
            }
        }
    }
    ::kill(-pid, SIGKILL);  // the browser's helpers go with it
    // Reaps the child just killed, so no zombie remains.
    if (!exited) ::waitpid(pid, &status, 0);
    for (int fd : fds)
        if (fd >= 0) ::close(fd);
    // Death by a signal also gives -1, as there is no exit code to report.
    int code = timed_out || !WIFEXITED(status) ? -1 : WEXITSTATUS(status);
    return {code, bytes[0] + bytes[1]};
}

}  // namespace qva::manualtest
