// What a run shows of its devices beyond the trace and the stores: the
// console (--print) and MQTT. The runner tells the outputs of every device
// once, and of every round's end from the one place where a round ends; the
// outputs hang their own northbound sinks off each device to see its
// records, alarms and reports. Everything here is called on the loop thread.
#pragma once

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "device_host.h"
#include "host_options.h"

namespace drelk_host {

// What a control issued on behalf of an output brought.
struct ControlOutcome {
  int ret = 0;                     // DeviceIoControl's return value
  std::vector<unsigned char> out;  // the bytes it reported, as many as fit
  bool answered = false;           // a write it issued was answered on the line
  std::string error;               // an exception of the device, or why it was not issued
};

// Controls that come from outside the command line (MQTT requests): queued
// for their device and issued on the loop thread once its exchange on the
// line is over (a round it is running ends there); `done`
// runs on the loop thread once the control's write (if any) has its answer.
class ControlQueue {
 public:
  virtual ~ControlQueue() = default;
  virtual void queue(unsigned data_id, ControlCommand command,
                     std::function<void(const ControlOutcome&)> done) = 0;
};

// Where a device stands as its round's end is told.
struct DeviceCounts {
  int slave = 0;                       // its slave address (unit on TCP)
  std::uint64_t rounds_ended = 0;      // since the run began, over restarts
  std::uint64_t rounds_completed = 0;  // of those, rounds that stored their record
};

class RoundOutputs {
 public:
  using Clock = std::chrono::steady_clock;

  virtual ~RoundOutputs() = default;

  // The slave address a device is polled at, told before it joins: the
  // devices of one address are the units of one controller.
  virtual void device_slave(unsigned data_id, int slave) { (void)data_id, (void)slave; }
  // The settings a device is configured with, told before it joins: how it
  // reads its controls' input (its B-interface mode) is there.
  virtual void device_settings(unsigned data_id, const Json::Value& settings) {
    (void)data_id, (void)settings;
  }
  // A device joins the run (at the start or a reload): the outputs add their
  // sinks to it. `controls` stays valid for the whole run.
  virtual void add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) {
    (void)data_id, (void)device, (void)controls;
  }
  // A device leaves the run, before its host side goes.
  virtual void remove_device(unsigned data_id) { (void)data_id; }
  // One round of a device ended; `completed` when its record was stored;
  // `link` is the counters (to_json()) of the device's own exchanges now.
  virtual void round_ended(unsigned data_id, bool completed, const Json::Value& link) {
    (void)data_id, (void)completed, (void)link;
  }
  // A device's health (host::Health::to_json) when its state changes and
  // before each of its rounds' end is told.
  virtual void device_health(unsigned data_id, const Json::Value& health) {
    (void)data_id, (void)health;
  }
  // Told just before each round_ended.
  virtual void device_counts(unsigned data_id, const DeviceCounts& counts) {
    (void)data_id, (void)counts;
  }
  // Whether the line's port is open.
  virtual void line_state(bool up) { (void)up; }
  // At least once a second while the run lasts: timers of the outputs
  // (availability's staleness) and requests a network thread has queued.
  virtual void tick(Clock::time_point now) { (void)now; }
  // The run ends: what is queued goes out, devices turn offline.
  virtual void end() {}
  // Why an output the run cannot go on without can no longer be written
  // ("print: Broken pipe"), naming the output; empty while none is lost. The
  // run then ends after the exchange on the line, as with a lost trace.
  virtual std::string lost() const { return std::string(); }
  // For the end line: what the outputs did (messages sent, dropped); null
  // when there is nothing to tell.
  virtual Json::Value summary() const { return Json::Value(); }
};

}  // namespace drelk_host
