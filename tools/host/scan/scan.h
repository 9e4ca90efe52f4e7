// drelk-host --scan: every slave address asked for at every framing tried,
// each a read of the global registers with a short timeout, on the lines the
// line factory makes; the turnaround each serial controller found needs,
// measured. Reads only: nothing is written to any controller. Everything
// runs on the scan's own loop, which also hears the stop signals.
#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "line_factory.h"
#include "scan_plan.h"
#include "scan_report.h"
#include "scan_site.h"

namespace drelk_host {

struct ScanSettings {
  std::vector<int> slaves;        // addresses probed
  std::vector<Framing> framings;  // tried in this order; one (unused) on TCP
  bool tcp = false;               // unit identifiers of a gateway, no framings
  int timeout_ms = 100;           // for each probe's reply
  // The line at one framing.
  std::function<std::shared_ptr<const LineFactory>(const Framing&)> line;
  // Why the port cannot take a framing, empty when it can; none on TCP.
  std::function<std::string(const Framing&)> refusal;
  int interrupt_fd = -1;  // readable: the scan ends after the probe on the line
};

// What a scan ends with.
struct ScanOutcome {
  std::vector<Found> found;  // in the order they answered
  std::string failure;       // why the scan stopped (the port); empty when it ran through
  bool interrupted = false;  // interrupt_fd became readable: `found` is what answered so far
  std::size_t probed = 0;    // probes sent
};

// Told while the scan runs.
struct ScanWatch {
  // Before each probe: probes done, probes in all, "slave 7 at 9600 8N1".
  std::function<void(std::size_t done, std::size_t total, const std::string& probing)> progress;
  // A reply that is no answer of a controller (an exception, a bad CRC), a
  // framing skipped, a turnaround measured.
  std::function<void(const std::string& line)> note;
};

// Runs the probes in order; a slave found at one framing is not probed at
// the others. A framing the port cannot take is skipped, told. A serial
// controller found is asked twice back to back, and while the second
// request is lost, again with a longer silence after the first reply, to
// find the turnaround it needs. Stops at the first port failure (in use,
// absent, refused).
ScanOutcome run_scan(const ScanSettings& settings, const ScanWatch& watch = {});

// The command as drelk-host runs it.
struct ScanCommand {
  ScanSettings settings;   // what to probe
  ScannedLine line;        // named in a written site file
  bool json = false;       // one JSON object a line, else a table
  std::string write_site;  // site file to write; empty: none
  bool force = false;      // an existing site file is replaced
  std::string site_name;   // the written site's "name"
  bool progress = false;   // a progress bar (standard error is a terminal)
};

// Scans, prints what answered on the descriptor `out` (its writes checked),
// messages on `err`, writes the site file; the exit status: 0 something
// answered, 3 nothing did or the scan was interrupted (what answered so
// far printed), 1 the port failed, the output was lost or the site file
// could not be written.
int scan_command(const ScanCommand& command, int out, std::ostream& err);

}  // namespace drelk_host
