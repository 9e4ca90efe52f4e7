/*
 * Turns the settings into a set of controllers that a server can serve, with an optional capture
 * to replay. The controllers and the replay stay owned here, and callers get plain pointers to
 * them. A Simulation must therefore outlive whatever serves from it.
 */
#include "simulation.h"

namespace sim {

Simulation::Simulation(const SimSettings& settings)
    : faults_(settings.faults), settings_(settings) {
  if (!settings.replay.empty()) {
    replay_ = std::make_unique<Replay>(Replay::from_file(settings.replay, settings.replay_speed));
  }
  for (int slave : settings.slaves) {
    auto& c = controllers_[slave];
    // operator[] has just made an empty entry for a new address, so a non-null one was set up
    // earlier in this loop.
    if (c) continue;  // named twice
    c = std::make_unique<Controller>();
    c->freeze(settings.frozen);
    for (const auto& [address, value] : settings.registers) c->set(address, value);
  }
}

void Simulation::log_writes(const Log& log) {
  for (const auto& [slave, c] : controllers_) {
    if (!log) {
      c->watch_writes({});
      continue;
    }
    const std::string who = controllers_.size() > 1 ? "slave " + std::to_string(slave) + ": " : "";
    // The watcher outlives this call, so it holds its own copies of `log` and the prefix.
    c->watch_writes([log, who](int address, uint16_t before, uint16_t after) {
      log(who + "register " + std::to_string(address) + " written: " + std::to_string(before) +
          " -> " + std::to_string(after));
    });
  }
}

Controllers Simulation::controllers() const {
  Controllers all;
  for (const auto& [slave, c] : controllers_) all[slave] = c.get();
  return all;
}

Controller* Simulation::controller(int slave) const {
  const auto found = controllers_.find(slave);
  return found == controllers_.end() ? nullptr : found->second.get();
}

ServeOptions Simulation::serve_options(ServeOptions line) const {
  // `line` is a copy; its slave, baud, parity, data bits, stop bits and log pass through
  // unchanged.
  line.latency = settings_.latency;
  line.pace = settings_.pace;
  line.echo = settings_.echo;
  line.strict_framing = settings_.strict_framing;
  line.turnaround = settings_.turnaround;
  line.replay = replay_.get();
  return line;
}

// The map sorts and merges addresses, so settings of 2, 1, 2 give "slaves 1, 2".
std::string Simulation::slaves_text() const {
  std::string text;
  for (const auto& entry : controllers_) {
    text += (text.empty() ? "" : ", ") + std::to_string(entry.first);
  }
  return (controllers_.size() > 1 ? "slaves " : "slave ") + text;
}

}  // namespace sim
