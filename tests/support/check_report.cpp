/*
 * Extracts the closing block of a text report and decides from it, together with the exit status,
 * whether dropouts were the only complaint.
 */
#include "tests/support/check_report.h"

#include <algorithm>
#include <sstream>

#include "check/run_check.h"

namespace sornel::test {

std::vector<std::string> ReasonLines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::vector<std::string> reasons;
  // Walks upwards and inserts at the front, which keeps the report's order; without an empty line
  // the walk takes the whole report.
  for (std::size_t i = lines.size(); i-- > 0 && !lines[i].empty();) reasons.insert(reasons.begin(), lines[i]);
  if (!reasons.empty()) reasons.pop_back();
  return reasons;
}

bool NotTransparentForDropoutsAlone(const ProgramRun& run) {
  const std::vector<std::string> reasons = ReasonLines(run.out);
  // The emptiness test matters because all_of is true for an empty list.
  return run.status == std::optional<int>(check::kStatusNotTransparent) && !reasons.empty() &&
         std::all_of(reasons.begin(), reasons.end(),
                     [](const std::string& reason) { return reason.find(" drops out: ") != std::string::npos; });
}

}  // namespace sornel::test
