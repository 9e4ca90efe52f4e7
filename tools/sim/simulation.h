// The simulated controllers of one line and the faults put on it, as the
// simulator's settings describe them: one controller of its own per slave
// address, alike at the start.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "controller.h"
#include "faults.h"
#include "server.h"
#include "sim_settings.h"

namespace sim {

class Simulation {
 public:
  using Log = std::function<void(const std::string&)>;

  // Throws host::CaptureError for a capture to replay that cannot be read.
  explicit Simulation(const SimSettings& settings);
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;

  // Every write from the line is told to `log` from now on ("register 290
  // written: 280 -> 265"); an empty one tells nothing.
  void log_writes(const Log& log);
  // The controllers by slave address, for a server.
  Controllers controllers() const;
  // The controller at `slave`; null when there is none.
  Controller* controller(int slave) const;
  FaultPlan& faults() { return faults_; }
  // The capture being served back; null when the controllers serve.
  const Replay* replay() const { return replay_.get(); }
  // How a server serves them: the settings' pacing, `line` for the rest.
  ServeOptions serve_options(ServeOptions line) const;
  // "slave 1", "slaves 1, 2".
  std::string slaves_text() const;

 private:
  std::map<int, std::unique_ptr<Controller>> controllers_;  // by slave address
  FaultPlan faults_;                                        // what goes wrong on the line
  SimSettings settings_;                                    // as given
  std::unique_ptr<Replay> replay_;                          // the capture served back
};

}  // namespace sim
