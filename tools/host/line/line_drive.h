// How the host drives its line beyond the framing: the turnaround after a
// reply, the adapter's echo and the RS-485 direction. The command line and
// the site file read these alike, with the same names and ranges, and the
// link is made from them.
#pragma once

#include <optional>
#include <string>

#include "wire_link.h"

namespace drelk_host {

struct LineDrive {
  int turnaround_ms = 0;                              // silence after a reply before a request
  host::EchoMode echo = host::EchoMode::automatic;    // the adapter's echo of each request
  std::optional<host::Rs485Settings> rs485;           // the kernel's RS-485 mode, when asked for
  host::RtsDirection rts = host::RtsDirection::none;  // RTS driven by the host, when asked for
};

// Ranges both readers check.
constexpr int kMinResponseTimeoutMs = 10;
constexpr int kMaxResponseTimeoutMs = 60000;
constexpr int kMaxTurnaroundMs = 10000;
constexpr int kMaxRs485DelayMs = 1000;

// "auto", "on", "off"; none for another text.
std::optional<host::EchoMode> echo_mode(const std::string& name);
// "up", "down"; none for another text.
std::optional<host::RtsDirection> rts_direction(const std::string& name);

// The two drive the line alike.
bool same_drive(const LineDrive& a, const LineDrive& b);

// The link's options from the drive and the line's response timeout.
host::LinkOptions link_options(const LineDrive& drive, int response_timeout_ms);

}  // namespace drelk_host
