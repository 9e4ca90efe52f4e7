// What a scan found, as the engineer reads it: a table, or one JSON object
// a line for scripts, and the progress bar shown while it runs.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "scan_plan.h"

namespace drelk_host {

// A controller that answered the read of its global registers.
struct Found {
  int slave = 1;                   // its address (unit identifier on TCP)
  std::optional<Framing> framing;  // the serial framing it answered at; none on TCP
  int unit_count = 0;              // global register 2, units present
  int meter_count = 0;             // global register 3, meters present
  int reply_ms = 0;                // request to reply, rounded
  // The silence it needs after a reply before it hears the next request,
  // measured; none on TCP and when no silence tried was enough.
  std::optional<int> turnaround_ms;
};

// {"slave":7,"baud":9600,"parity":"N","data_bits":8,"stop_bits":1,
//  "unit_count":3,"meter_count":2,"reply_ms":12,"turnaround_ms":20}; no
// framing on TCP, no turnaround where none was measured.
std::string found_json(const Found& found);

// A header line and one aligned line per controller.
std::string found_table(const std::vector<Found>& found);

// "[#####.....]  120/494  slave 120 at 9600 8N1", `width` marks wide.
std::string progress_line(std::size_t done, std::size_t total, const std::string& probing,
                          std::size_t width = 30);

}  // namespace drelk_host
