#pragma once
// A report of `sornel --check` as the tests read it.

#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace sornel::test {

// The reasons above the verdict: the lines after the report's last empty one, the verdict excepted.
std::vector<std::string> ReasonLines(const std::string& report);

// The check called the path NOT transparent for dropouts alone. On the loaded test machine a dropout (the
// server's, or this process's under a sanitizer) is a real one and the report rightly says so; the tests take such
// a run once more, and only such a run.
bool NotTransparentForDropoutsAlone(const ProgramRun& run);

}  // namespace sornel::test
