// What the host program is asked to do, as its command line gives it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "health_options.h"
#include "line_capture.h"
#include "line_drive.h"
#include "line_factory.h"
#include "settings_file.h"

namespace drelk_host {

// One --control: a DeviceIoControl call issued after the first round.
struct ControlCommand {
  int code = 0;                    // control code
  int out_len = 4096;              // capacity of the output buffer
  std::string input;               // the input bytes
  std::string text;                // as written on the command line, for messages
  std::optional<unsigned> device;  // the data ID of "DATA_ID/"; none: the only device
};

// Parses "[DATA_ID/]CODE[:OUTLEN] [INPUT]". For codes 206 and 210 INPUT is decimal
// words (address, then values) packed as 16-bit words in host order; for any
// other code it is the raw text after the first space. Throws HostError.
ControlCommand parse_control(const std::string& text);

struct Site;

// A minute: data older than that count as stale anyway, and a site's flash
// bears one sync a minute per device for years.
constexpr long kDefaultHistorySyncS = 60;

struct HostOptions {
  std::string plugin;    // plug-in path; empty: the one built beside the program
  std::string settings;  // settings file; empty: an empty object
  std::size_t max_settings_bytes = kDefaultMaxSettingsBytes;  // settings and signal files
  unsigned data_id = 1;                                       // the device's data ID
  std::shared_ptr<const LineFactory> line;                    // where the controller is
  bool rtu = true;  // the line is Modbus RTU: a site's slaves kept to 1-247 at every reload
  int slave = 1;    // slave address
  int response_timeout_ms = 1000;
  LineDrive drive;                       // turnaround, echo, RS-485 direction
  long rounds = -1;                      // rounds to run; -1 until interrupted
  double interval_s = 1;                 // seconds between one round's end and the next start
  std::vector<ControlCommand> controls;  // issued after the first round
  bool query = false;                    // Get_Value before the first round and after each
  std::string trace;                     // trace file; "-" the standard output
  int standard_output = 1;               // the program's own standard output, for "-"
  std::string cache;                     // cache file
  std::string history;                   // history file
  // Seconds a stored record may wait before the history and the cache reach
  // the storage: what a power cut may lose. 0: every record.
  long history_sync_s = kDefaultHistorySyncS;
  double delay_scale = 1;   // multiplies the device's pauses (tests, soak runs)
  HealthOptions health;     // how the devices' health is judged
  CaptureOptions capture;   // the line's frames kept and written
  bool keep_trace = false;  // also keep the trace in memory (tests)
  // The site: its devices, interval and pause scope; null: one device from
  // the options above.
  std::shared_ptr<const Site> site;
  std::string site_file;  // where the site was read; re-read on reload; empty: none
  // Where the site file's relative caches and histories start; empty: the
  // site file's folder.
  std::string state_dir;
  // Applies the command line's own options to a site file read again.
  std::function<void(Site&)> site_overrides;
  // The loop's clock, outliving the run; null: real time. A simulated field
  // runs the host on virtual time.
  host::EventLoop::Time* time = nullptr;
};

}  // namespace drelk_host
