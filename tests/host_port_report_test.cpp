// Rounds stopped by a port that cannot be opened: a line when the cause
// appears or changes, then one a minute with the count.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "port_report.h"

namespace {

using namespace std::chrono_literals;
using drelk_host::PortReport;

TEST(PortReport, CauseChangesAndOnceAMinute) {
  const std::string gone = "cannot open /dev/ttyUSB0: no such file or directory";
  const std::string busy = "cannot open /dev/ttyUSB0: port in use by another program";
  struct Step {
    std::chrono::seconds at;  // since the first round
    const char* cause;        // null: the round reached the controller
    std::string line;
  } steps[] = {
      {0s, gone.c_str(), "round 1 stopped: read (0, 14): " + gone},
      {1s, gone.c_str(), ""},
      {59s, gone.c_str(), ""},
      {60s, gone.c_str(), "round 4 stopped: still " + gone + " (4 rounds stopped)"},
      {61s, gone.c_str(), ""},
      {120s, gone.c_str(), "round 6 stopped: still " + gone + " (6 rounds stopped)"},
      {121s, busy.c_str(), "round 7 stopped: read (0, 14): " + busy},
      {122s, busy.c_str(), ""},
      {123s, nullptr, ""},
      {124s, busy.c_str(), "round 10 stopped: read (0, 14): " + busy},
  };
  PortReport report;
  const auto start = PortReport::Clock::time_point{} + 1h;
  long round = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("round " + std::to_string(++round));
    if (!s.cause) {
      report.reached();
      continue;
    }
    EXPECT_EQ(report.stopped(round, "read (0, 14)", s.cause, start + s.at), s.line);
  }
}

}  // namespace
