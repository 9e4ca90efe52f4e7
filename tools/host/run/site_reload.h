// What a re-read site file changes in the running site: which devices are
// restarted, added and ended. A pure comparison; carrying it out is the
// host's.
#pragma once

#include <string>
#include <vector>

#include "site_file.h"

namespace drelk_host {

struct SiteChanges {
  std::vector<unsigned> restart;  // data IDs whose entry changed, in the old file's order
  std::vector<unsigned> add;      // data IDs new in the file, in its order
  std::vector<unsigned> end;      // data IDs no longer in the file, in the old file's order
  bool line_changed = false;      // the link itself differs (port, framing, timeout)
  // The site's members that differ and that a run keeps as it started with
  // until the next start, in the file's order: "name", "line", the health
  // settings, "mqtt", "http".
  std::vector<std::string> held;
};

// A device's entry is changed when anything the device runs with differs: its
// settings, files, controls or the slave it is polled at (its own or the
// line's). Its place in the list does not count.
SiteChanges site_changes(const Site& before, const Site& after);

}  // namespace drelk_host
