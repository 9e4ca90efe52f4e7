// drelk-field-sim: runs the host on a simulated field for a span of virtual
// time under the faults a seed draws, and judges it. Exit 0 when every rule
// asked for held, 1 when one did not (the schedule is printed to replay
// it), 2 for a bad command line.
//
//   drelk-field-sim [--seed N] [--span 7d] [--framing rtu|tcp|both]
//                   [--interval S] [--check RULE,...|all] [--plugin PATH]
//                   [--late SHARE] [--schedule]
// --late sets the share of late replies (default 0.003); --schedule prints
// the field the seed draws and runs nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "field_checker.h"
#include "field_run.h"
#include "field_schedule.h"

namespace {

// The rules the host keeps today, checked unless others are asked for.
const char* const kDefaultChecks = "controls,counters";

struct Options {
  uint64_t seed = 1;
  field::Millis span{7LL * 24 * 3600 * 1000};
  std::vector<field::Framing> framings{field::Framing::rtu, field::Framing::tcp};
  double interval_s = 60;
  double late = -1;  // share of late replies; -1: the schedule's
  std::set<std::string> checks;
  std::string plugin = DRELK_PLUGIN_PATH;
};

// "7d", "36h", "90m", "600s" or plain seconds.
bool parse_span(const std::string& text, field::Millis& span) {
  char* end = nullptr;
  const double n = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || n <= 0) return false;
  const std::string unit(end);
  double s = n;
  if (unit == "d") {
    s = n * 86400;
  } else if (unit == "h") {
    s = n * 3600;
  } else if (unit == "m") {
    s = n * 60;
  } else if (!unit.empty() && unit != "s") {
    return false;
  }
  span = field::Millis{static_cast<long long>(s * 1000)};
  return true;
}

bool parse_checks(const std::string& text, std::set<std::string>& checks) {
  const auto& names = field::check_names();
  if (text == "all") {
    checks.insert(names.begin(), names.end());
    return true;
  }
  std::stringstream in(text);
  for (std::string name; std::getline(in, name, ',');) {
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
    checks.insert(name);
  }
  return true;
}

int usage(const std::string& why) {
  std::cerr << "drelk-field-sim: " << why
            << "\nusage: drelk-field-sim [--seed N] [--span 7d|36h|90m|600s] "
               "[--framing rtu|tcp|both] [--interval S] [--check RULE,...|all] [--plugin PATH] "
               "[--late SHARE] [--schedule]\n"
               "rules: values controls silence turnaround recovery backoff counters\n";
  return 2;
}

std::string framing_name(field::Framing f) {
  return f == field::Framing::rtu ? "rtu" : "tcp";
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string checks = kDefaultChecks;
  bool only_schedule = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--schedule") {
      only_schedule = true;
      continue;
    }
    if (i + 1 >= argc) return usage(arg + " needs a value");
    const std::string value = argv[++i];
    if (arg == "--seed") {
      char* end = nullptr;
      o.seed = std::strtoull(value.c_str(), &end, 10);
      if (*end || value.empty()) return usage("--seed " + value + ": not a number");
    } else if (arg == "--span") {
      if (!parse_span(value, o.span)) return usage("--span " + value + ": not a span");
    } else if (arg == "--framing") {
      if (value == "rtu") {
        o.framings = {field::Framing::rtu};
      } else if (value == "tcp") {
        o.framings = {field::Framing::tcp};
      } else if (value != "both") {
        return usage("--framing " + value + ": rtu, tcp or both");
      }
    } else if (arg == "--interval") {
      o.interval_s = std::atof(value.c_str());
      if (o.interval_s < 0 || o.interval_s > 3600) return usage("--interval " + value);
    } else if (arg == "--late") {
      o.late = std::atof(value.c_str());
      if (o.late < 0 || o.late > 1) return usage("--late " + value + ": a share from 0 to 1");
    } else if (arg == "--check") {
      checks = value;
    } else if (arg == "--plugin") {
      o.plugin = value;
    } else {
      return usage("unknown option " + arg);
    }
  }
  if (!parse_checks(checks, o.checks)) return usage("--check " + checks + ": unknown rule");
  // The plug-in's own lines go to descriptor 1; the run's verdict is ours.
  const int devnull = only_schedule ? -1 : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (devnull >= 0) ::dup2(devnull, 1);
  int status = 0;
  for (const auto framing : o.framings) {
    field::Schedule schedule = field::draw_schedule(o.seed, framing, o.span);
    schedule.interval_s = o.interval_s;
    if (o.late >= 0) schedule.shares.late = o.late;
    if (only_schedule) {
      std::cout << schedule.describe();
      continue;
    }
    const field::RunReport r = field::run_field(schedule, o.checks, o.plugin);
    std::cerr << "drelk-field-sim: seed " << o.seed << " " << framing_name(framing) << ": "
              << r.simulated_s << " s simulated in " << r.cpu_s << " s of CPU; " << r.requests
              << " requests (" << r.wire_requests << " on the wire), " << r.published
              << " rounds published, " << r.controls_answered << " controls answered; unanswered:";
    for (const auto& [why, n] : r.missed) std::cerr << " " << why << " " << n;
    std::cerr << "; violations:";
    for (const auto& [rule, n] : r.violations) std::cerr << " " << rule << " " << n;
    std::cerr << "\n";
    if (!r.failures.empty()) {
      status = 1;
      std::cerr << "drelk-field-sim: FAILED (checks " << checks << "); the field was:\n"
                << schedule.describe();
      for (const auto& f : r.failures) std::cerr << "  " << f << "\n";
      std::cerr << "replay: scripts/simulate.sh --seed " << o.seed << " --span "
                << o.span.count() / 1000 << "s --framing " << framing_name(framing)
                << " --interval " << o.interval_s
                << (o.late >= 0 ? " --late " + std::to_string(o.late) : std::string())
                << " --check " << checks << "\n";
    }
  }
  return status;
}
