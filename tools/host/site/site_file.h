// The site file: one JSON document that names the line and every device the
// host runs on it. Loading it checks everything before anything is opened, so
// a bad file stops the start (or a reload) with one line naming the member.
#pragma once

#include <json/value.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "health_options.h"
#include "host_options.h"
#include "line_drive.h"
#include "mqtt_options.h"
#include "wire_link.h"

namespace drelk_host {

// Whether one device's pause holds only that device or the whole line.
enum class PauseScope { device, line };

// The kinds of line a site file names.
enum class LineKind { serial, tcp };

// The line every device of the site shares.
struct SiteLine {
  LineKind kind = LineKind::serial;  // serial or tcp
  host::SerialSettings serial;       // "serial" and its framing; baud 0: the device's own speed
  std::string tcp_node;              // "tcp" host
  std::string tcp_service;           // "tcp" port
  int slave = 1;                     // slave address of devices without their own
  int response_timeout_ms = 1000;    // for a whole reply
  LineDrive drive;                   // turnaround, echo, RS-485 direction
};

// One device entry of "devices".
struct SiteDevice {
  unsigned data_id = 0;                     // unique within the site
  Json::Value settings{Json::objectValue};  // for InitSetting as it is; its reports checked
  std::string cache;                        // cache file; empty: none
  std::string history;                      // history file; empty: none
  std::optional<int> slave;                 // absent: the line's
  std::optional<int> response_timeout_ms;   // absent: the line's
  std::optional<int> turnaround_ms;         // absent: the line's
  std::vector<ControlCommand> controls;     // issued after the device's first round
};

struct Site {
  std::string name;                             // "name": the site's; empty: the host name
  SiteLine line;                                // the shared line
  double interval_s = 1;                        // seconds from a round's end to the next start
  PauseScope pause_scope = PauseScope::device;  // what a device's pause holds
  HealthOptions health;                         // offline thresholds, back-off, probes
  std::vector<SiteDevice> devices;              // in file order
  drelk_mqtt::MqttFileOptions mqtt;             // "mqtt": the broker output's settings
  std::string http;  // "[ADDR:]PORT" to serve the site over HTTP on; empty: not served
};

// A loaded site and what it warned about (unknown members, which newer files
// may carry).
struct LoadedSite {
  Site site;                          // the checked content
  std::vector<std::string> warnings;  // one line each, naming the member
};

// Texts inside the file that the host's command line knows too. Swappable,
// so that the file and the command line can share one parser of each.
struct SiteSyntax {
  // Splits "HOST:PORT"; false when the text is not of that form.
  std::function<bool(const std::string& text, std::string& node, std::string& service)> tcp;
  // Parses "CODE[:OUTLEN] [INPUT]"; throws with the cause.
  std::function<ControlCommand(const std::string& text)> control;
};

// The parsers the site file uses unless given others.
SiteSyntax default_site_syntax();

// Reads a file's whole text. Throws HostError naming the file.
using SiteTextReader = std::function<std::string(const std::string& path)>;

// A site file is small; anything larger is not one.
constexpr std::size_t kSiteFileLimit = std::size_t{4} << 20;

// The default reader: the file's text, refused past kSiteFileLimit.
std::string read_site_text(const std::string& path);

// Parses the text as one strict JSON object (nothing after it, no repeated
// member). `path` only names the file in messages. Throws HostError.
Json::Value parse_site_json(const std::string& text, const std::string& path);

// Checks the document and takes its content; relative paths in it are taken
// from `folder`, those of the devices' caches and histories from
// `state_folder` when it is not empty (a service keeps its state apart from
// its configuration). Throws HostError "MEMBER.PATH: cause" at the first
// error.
LoadedSite site_from_json(const Json::Value& doc, const std::string& folder,
                          const SiteSyntax& syntax = default_site_syntax(),
                          const std::string& state_folder = "");

// Reads, parses and checks the site file at `path`; `state_folder` as above.
LoadedSite load_site(const std::string& path, const SiteTextReader& read = read_site_text,
                     const SiteSyntax& syntax = default_site_syntax(),
                     const std::string& state_folder = "");

// The slave address a device is polled at.
inline int slave_of(const Site& site, const SiteDevice& device) {
  return device.slave.value_or(site.line.slave);
}

// Why the site cannot run on an RTU line, "MEMBER: cause" for the first
// device polled outside 1 to 247 (0 is the broadcast address: every
// controller on the line obeys a write to it); empty when none is.
std::string rtu_slave_problem(const Site& site);

}  // namespace drelk_host
