// One simulated run: the host program's runner with the plug-in's devices,
// on the field's virtual clock and line, judged by the checker as it goes.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "field_schedule.h"

namespace field {

struct RunReport {
  std::vector<std::string> failures;           // of the rules asked for
  std::map<std::string, uint64_t> violations;  // of every rule
  std::map<std::string, uint64_t> missed;      // requests the controllers left unanswered, by why
  uint64_t requests = 0;                       // the line's count
  uint64_t wire_requests = 0;                  // seen by the controllers
  uint64_t published = 0;                      // rounds published
  uint64_t controls_answered = 0;              // controls whose write was answered
  double simulated_s = 0;                      // virtual time run
  double cpu_s = 0;                            // this process's, for the run
};

// Runs the site of `schedule` over its span with the plug-in at `plugin`,
// holding it to `checks` (names of check_names()).
RunReport run_field(const Schedule& schedule, const std::set<std::string>& checks,
                    const std::string& plugin);

}  // namespace field
