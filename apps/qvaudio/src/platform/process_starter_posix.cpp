/*
 * Starts a tool with posix_spawn and leaves a detached thread to reap it, so the caller never
 * waits.
 */
#include "process_starter.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

extern char** environ;

namespace qva {

namespace {
class PosixProcessStarter final : public ProcessStarter {
public:
    bool start_detached(const std::string& program, const std::string& working_dir) override {
        posix_spawn_file_actions_t fa;
        if (posix_spawn_file_actions_init(&fa) != 0) return false;
        // The directory change happens in the child; this process keeps its own.
        if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, working_dir.c_str());
        // argv wants writable characters, hence the copy.
        std::string prog = program;
        char* argv[] = {prog.data(), nullptr};
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) return false;
        // The child already runs here, so failing to create the thread does not change the answer.
        try {
            std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
        } catch (...) {
        }
        return true;
    }
};
}  // namespace

std::shared_ptr<ProcessStarter> default_process_starter() { return std::make_shared<PosixProcessStarter>(); }

}  // namespace qva
