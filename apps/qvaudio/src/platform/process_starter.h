// Process-starter seam of the audio platform: starts a tool without waiting
// for it (the core library's start_program behind it).
#pragma once

#include <memory>
#include <string>

namespace qva {

class ProcessStarter {
public:
    virtual ~ProcessStarter() = default;
    // Starts `program` (full path) with no arguments in `working_dir`,
    // inheriting the environment; does not wait and keeps no handle. True
    // when the process was created.
    virtual bool start_detached(const std::string& program, const std::string& working_dir) = 0;
};

// The core library's plain child start (CreateProcessW; posix_spawn on Linux).
std::shared_ptr<ProcessStarter> default_process_starter();

}  // namespace qva
