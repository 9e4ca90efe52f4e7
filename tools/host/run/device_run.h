// One device of a run: its entry of the site, its stores, its host side and
// the sinks the host program hangs off it, and where it stands in its
// rounds. The runner moves it from one step to the next on the loop thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "alarm_book.h"
#include "device_host.h"
#include "device_watch.h"
#include "event_loop.h"
#include "link_backend.h"
#include "record_sink.h"
#include "record_store.h"
#include "round_outputs.h"
#include "site_file.h"
#include "trace.h"

namespace drelk_host {

class DeviceRun {
 public:
  using Clock = std::chrono::steady_clock;

  // What the device is doing now.
  enum class Phase {
    idle,     // waiting for its next round
    round,    // a round's chain runs
    control,  // a control's write runs
  };

  // A control waiting for its turn, and who hears how it went.
  struct QueuedControl {
    ControlCommand command;                           // what to issue
    std::function<void(const ControlOutcome&)> done;  // told once it is over; may be empty
  };

  // Opens its stores (synced every `sync_window`, on the clock of `time`)
  // and takes the record cached there; throws HostError. `serial` tells this
  // device apart from a later one of the same data ID.
  DeviceRun(SiteDevice entry, uint64_t serial, host::Trace& trace, std::function<bool()> tagged,
            std::chrono::seconds sync_window, const host::EventLoop::Time& time);
  ~DeviceRun();
  DeviceRun(const DeviceRun&) = delete;
  DeviceRun& operator=(const DeviceRun&) = delete;

  // Gives it its device, on the backend's line, polled at `slave`.
  void attach(std::unique_ptr<SMDSPDevice> device, host::LinkBackend& backend, int slave);
  // Configures the device (InitSetting); throws HostError.
  void configure();
  // Ends its part on the line; it must not be busy.
  void detach(host::LinkBackend& backend);
  // Opens what a device of `entry` opens and configures `device` with its
  // settings, off the line and the trace; throws HostError. A reload checks
  // a new entry so before the device it replaces ends.
  static void rehearse(const SiteDevice& entry, std::unique_ptr<SMDSPDevice> device,
                       host::LineSide& line);

  const SiteDevice& entry() const { return entry_; }
  unsigned data_id() const { return entry_.data_id; }
  uint64_t serial() const { return serial_; }
  host::Trace& trace() { return *trace_; }
  host::RecordStore& store() { return *store_; }
  const std::optional<std::string>& cached() const { return cached_; }
  DeviceWatch& watch() { return watch_; }
  host::DeviceHost& host() { return *host_; }

  Phase phase = Phase::idle;           // what it does now
  bool finished = false;               // it has ended all the rounds asked for
  bool round_due = false;              // its interval ended while a control ran
  bool leaving = false;                // to be ended once its chain is over
  std::optional<SiteDevice> restart;   // to be started again with this entry once it has left
  long round = 0;                      // rounds begun
  long last_completed = 0;             // number of its last completed round; 0: none
  Clock::time_point completed_at;      // when that round completed
  Clock::time_point round_start;       // when the running round began
  std::string round_error;             // why RefreshStatus failed, in the running round
  bool interrupted = false;            // a control ended the running round
  std::deque<QueuedControl> controls;  // waiting, oldest first
  QueuedControl control;               // the one whose write runs now
  ControlOutcome outcome;              // what that one brought so far

 private:
  SiteDevice entry_;                           // as the site names it
  const host::EventLoop::Time& time_;          // the loop's clock, for the stores' syncs
  uint64_t serial_;                            // unique within the run
  std::unique_ptr<host::Trace> trace_;         // its part of the run's trace
  std::optional<std::string> cached_;          // the cache as found at start; filled by store_
  std::unique_ptr<host::RecordStore> store_;   // cache and history
  DeviceWatch watch_;                          // what the device did
  std::unique_ptr<host::AlarmBook> alarms_;    // the host's alarm bookkeeping
  std::unique_ptr<host::RecordSink> records_;  // records into the store
  std::unique_ptr<host::DeviceHost> host_;     // the device; destroyed first
};

}  // namespace drelk_host
