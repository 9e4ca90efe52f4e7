// Telling the service manager how the host is doing (sd_notify): ready once
// the line is open and every device has started, alive from the rounds'
// loop, and what each device last completed. Started any other way, the host
// has no manager to tell and every call does nothing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace drelk_host {

class ServiceNotifier {
 public:
  // Reads the manager's environment (NOTIFY_SOCKET, WATCHDOG_USEC) once.
  ServiceNotifier();

  // Whether a manager listens.
  bool managed() const { return managed_; }
  // READY=1: the start is complete.
  void ready() const;
  // STOPPING=1: the host is ending on request.
  void stopping() const;
  // STATUS=text, shown by the manager; line breaks become spaces so the text
  // stays one assignment.
  void status(const std::string& text) const;
  // WATCHDOG=1 when the manager watches the host; nothing otherwise.
  void watchdog() const;
  // How often the loop must call watchdog(): half the manager's timeout, so
  // one late ping is not yet a restart. Zero when nobody watches.
  std::chrono::microseconds watchdog_interval() const { return ping_every_; }

 private:
  void send(const std::string& message) const;

  bool managed_ = false;                     // NOTIFY_SOCKET is set
  std::chrono::microseconds ping_every_{0};  // half of WATCHDOG_USEC; zero without one
};

// One device's last completed round, for the status line.
struct DeviceRound {
  unsigned data_id = 0;                           // the device
  long round = 0;                                 // its last completed round; 0: none yet
  std::chrono::steady_clock::time_point done_at;  // when that round completed
  std::string state;                              // its link state; empty: not shown
};

// "1: online, round 12, 3 s ago; 2: offline, no round yet", in the order given.
std::string rounds_status(const std::vector<DeviceRound>& devices,
                          std::chrono::steady_clock::time_point now);

}  // namespace drelk_host
