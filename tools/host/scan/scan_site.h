// The site file a scan writes: one device per unit of every controller that
// answered, ready for drelk-host --site as it stands.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "scan_report.h"

namespace drelk_host {

// The line that was scanned.
struct ScannedLine {
  std::string serial;  // the serial port; empty on TCP
  std::string tcp;     // "HOST:PORT" of the gateway; empty on a serial line
};

// The B-interface mode of every device the scan writes: mode 2 reports the
// controller's fault alarms under their fixed IDs with no file beside the
// site, where mode 1 would need a signal configuration file per device and
// raises no alarm without one.
constexpr int kScanSiteMode = 2;
constexpr const char* kScanSiteModeNote =
    "fixed alarm IDs; b_mode 1 needs a signal configuration file per device (ini/), which the "
    "scan does not write";

// The site and the controllers it leaves out.
struct ScanSite {
  Json::Value doc;              // the site file's content
  std::vector<Found> left_out;  // answered at another framing than the first found
};

// Units 1 to unit_count of each controller (at most 15, the controller's
// map), in address order, data IDs from 1, each in b_mode kScanSiteMode;
// the meters spread over the units in turn (unit 11 of 10 meters takes
// meter 1 again); the line at the framing of the first controller found,
// as one line has one framing, with the longest turnaround a controller on
// it needs; the site's "name" and a "comment" saying where the file came
// from and why its mode. `found` must hold a controller with units.
ScanSite scan_site(const ScannedLine& line, const std::vector<Found>& found,
                   const std::string& name);

// The meter a unit reads: the meters taken in turn, meter 1 when the
// controller counts none.
int meter_of_unit(int unit, int meter_count);

}  // namespace drelk_host
