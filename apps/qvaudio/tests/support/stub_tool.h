// The stand-in for a Windows command-line tool in the Wine tests
// (stub_tool.cpp) learns what to answer from these variables. A system
// tool gets the system's environment, not the test's: the tests name them
// when they put the stand-in in a tool's place, and the runners pass them on.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

inline const std::vector<std::string> kStubToolSettings = {"QVA_STUB_LOG", "QVA_STUB_CODES", "QVA_STUB_OUT",
                                                           "QVA_STUB_SLEEP_MS"};

}  // namespace qvtest
