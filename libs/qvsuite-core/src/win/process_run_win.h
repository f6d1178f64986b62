// What the Windows side of the process runners offers to other Windows code:
// an environment as CreateProcessW takes it.
#pragma once

#include <vector>

#include "process_run.h"

// The environment as a block for CreateProcessW with
// CREATE_UNICODE_ENVIRONMENT: sorted by name, a later pair replacing an
// earlier one of the same name.
std::vector<wchar_t> environment_block(const EnvList& env);

// Tests: whether runs put their program into a job object, to see a run
// whose job cannot be made.
void set_run_jobs_for_tests(bool usable);
