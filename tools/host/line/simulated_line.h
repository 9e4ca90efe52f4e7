// The built-in simulator as one more line: its controllers on a
// pseudo-terminal pair, the host's end an RTU link like a real port's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "line_factory.h"
#include "simulation.h"

namespace drelk_host {

// Served by a thread of this program, its lines ("drelk-sim: ...") among
// the host's. The caller may keep `simulation` to look at its registers and
// put faults on the line.
std::shared_ptr<const LineFactory> simulated_line(std::shared_ptr<sim::Simulation> simulation,
                                                  host::SerialSettings frame);

// Served by the program drelk-sim at `program`, started for `slave` with
// `arguments` (its simulator options) and ended with the link; its lines
// are its own.
std::shared_ptr<const LineFactory> simulator_program_line(std::string program,
                                                          std::vector<std::string> arguments,
                                                          int slave, host::SerialSettings frame);

// drelk-sim beside the running program.
std::string default_simulator_program();

}  // namespace drelk_host
