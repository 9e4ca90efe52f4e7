// What the command line asks of a scan, and the scan that makes of it.
#pragma once

#include <string>
#include <vector>

#include "scan.h"
#include "wire_link.h"

namespace drelk_host {

struct ScanOptions {
  std::string slaves = "1-247";       // --scan-slaves, as written
  std::vector<int> bauds;             // --scan-bauds; empty: the line's speed
  std::vector<std::string> parities;  // --scan-parities; empty: the line's parity
  int timeout_ms = 100;               // --scan-timeout-ms
  std::string write_site;             // --write-site
  bool force = false;                 // --force: an existing site file is replaced
  std::string site_name;              // --site-name, else the host name
  bool json = false;                  // --print json
  bool progress = false;              // standard error is a terminal
};

// The line of the command line.
struct ScanLineChoice {
  host::SerialSettings serial;  // --serial's port and framing; baud 0 for the device's
  std::string tcp;              // --tcp HOST:PORT; empty: the serial line
};

// The scan of `line`: at its framing unless other speeds or parities are
// asked for. A site file to write is checked before anything is sent: a
// scan of hours is not lost to a name it may not write. Throws HostError
// naming the option at fault.
ScanCommand scan_command_of(const ScanOptions& options, const ScanLineChoice& line);

}  // namespace drelk_host
