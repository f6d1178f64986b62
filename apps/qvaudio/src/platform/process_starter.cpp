/*
 * Implements the starter on top of start_program, without any state.
 */
#include "process_starter.h"

#include "process_run.h"

namespace qva {

namespace {
class CoreProcessStarter final : public ProcessStarter {
public:
    bool start_detached(const std::string& program, const std::string& working_dir) override {
        // start_program's optional is empty on success, hence the negation.
        return !start_program(program, {}, working_dir).has_value();
    }
};
}  // namespace

std::shared_ptr<ProcessStarter> default_process_starter() { return std::make_shared<CoreProcessStarter>(); }

}  // namespace qva
