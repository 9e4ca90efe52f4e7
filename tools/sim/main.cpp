// drelk-sim: the linkage controller on a Modbus line, for commissioning
// without hardware: RTU on a pseudo-terminal it creates (the default) or a
// serial port, or Modbus TCP.
#include <poll.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <csignal>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "controller.h"
#include "faults.h"
#include "line_framing.h"
#include "server.h"
#include "sim_cli.h"
#include "sim_settings.h"
#include "simulation.h"
#include "stop_signals.h"
#include "tcp_address.h"

namespace {

std::mutex log_mutex;  // lines of the serving thread and of main never mix

void log_line(const std::string& line) {
  // One write per line: the host that runs this program writes to the same
  // standard error, and pieces of two lines must not interleave.
  const std::string whole = "drelk-sim: " + line + "\n";
  std::lock_guard<std::mutex> lock(log_mutex);
  std::cerr.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  std::cerr.flush();
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"drelk-sim: a simulated linkage controller on a Modbus line"};
  app.set_version_flag("--version", "drelk-sim " DRELK_VERSION);
  sim::SimSettings s;
  sim::ServeOptions serve;
  std::string serial, tcp;
  bool pty = false, quiet = false;
  std::string parity = "N";
  auto* pty_opt = app.add_flag("--pty", pty, "RTU on a new pseudo-terminal, printed (the default)");
  auto* serial_opt = app.add_option("--serial", serial, "RTU on this serial port");
  auto* tcp_opt =
      app.add_option("--tcp", tcp, "Modbus TCP on [ADDRESS:]PORT (default address 127.0.0.1)");
  pty_opt->excludes(serial_opt)->excludes(tcp_opt);
  serial_opt->excludes(tcp_opt);
  app.add_option("--slave", s.slaves,
                 "slave address, 1 to 247, repeatable: a controller of its own each; on TCP "
                 "the unit identifier, 0 answering every one (default 1)")
      ->check(CLI::Range(0, 247))
      ->take_all();
  app.add_option("--baud", serve.baud, "line speed, for a serial port and pacing (default 9600)")
      ->check(CLI::PositiveNumber);
  app.add_option("--parity", parity, "N, E or O (default N)")
      ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
  app.add_option("--data-bits", serve.data_bits, "5 to 8 (default 8)")->check(CLI::Range(5, 8));
  app.add_option("--stop-bits", serve.stop_bits, "1 or 2 (default 1)")->check(CLI::Range(1, 2));
  app.add_flag("--quiet", quiet, "no line per write and fault");
  sim::add_sim_options(app, s);
  drelk_common::TcpAddress address;
  try {
    app.parse(argc, argv);
    if (serial_opt->count() > 0 && serial.empty()) {
      throw CLI::ValidationError("--serial", "the port is empty");
    }
    if (tcp_opt->count() > 0) {
      try {
        address = drelk_common::parse_tcp_address(tcp, {0, "127.0.0.1"});
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("--tcp", e.what());
      }
    } else if (std::find(s.slaves.begin(), s.slaves.end(), 0) != s.slaves.end()) {
      // 0 is the broadcast address on a serial line, which no slave answers.
      throw CLI::ValidationError("--slave", "an RTU slave address is 1 to 247");
    }
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "drelk-sim: " << e.what() << " (see --help)\n";
    return 2;
  }
  serve.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity[0])));
  if (s.strict_framing) {
    const auto kind = tcp_opt->count() > 0      ? sim::PortKind::tcp
                      : serial_opt->count() > 0 ? sim::serial_port_kind(serial)
                                                : sim::PortKind::own_pty;
    const auto problem =
        sim::strict_framing_problem(kind, serve.parity, serve.data_bits, serve.stop_bits);
    if (!problem.empty()) {
      std::cerr << "drelk-sim: --strict-framing: " << problem << "\n";
      return 2;
    }
  }

  // Before the serving thread starts, so that it never takes a stop signal.
  sim::block_stop_signals();

  std::unique_ptr<sim::Simulation> made;
  try {
    made = std::make_unique<sim::Simulation>(s);
  } catch (const std::exception& e) {
    std::cerr << "drelk-sim: " << e.what() << "\n";
    return 1;
  }
  sim::Simulation& simulation = *made;
  const bool tcp_line = tcp_opt->count() > 0;
  if (const auto* replay = simulation.replay();
      replay && (replay->kind() == host::CaptureKind::tcp) != tcp_line) {
    std::cerr << "drelk-sim: " << s.replay << " is a capture of a " << (tcp_line ? "serial" : "TCP")
              << " line, not of the one served\n";
    return 1;
  }
  if (const auto* replay = simulation.replay(); replay && !replay->note().empty() && !quiet) {
    log_line("replay: " + replay->note() + "; the exchanges before it served");
  }
  if (!quiet) simulation.log_writes(log_line);
  serve = simulation.serve_options(serve);
  if (!quiet) serve.log = log_line;

  std::unique_ptr<sim::SignalDescriptor> stop;
  std::unique_ptr<sim::Server> server;
  std::string kind = "RTU";
  try {
    stop = std::make_unique<sim::SignalDescriptor>(std::vector<int>{SIGINT, SIGTERM, SIGHUP});
    if (serial_opt->count() > 0) {
      server = sim::Server::on_serial(serial, simulation.controllers(), simulation.faults(), serve);
    } else if (tcp_opt->count() > 0) {
      server = sim::Server::on_tcp(address.node, address.service(), simulation.controllers(),
                                   simulation.faults(), serve);
      kind = "TCP";
    } else {
      server = sim::Server::on_pty(simulation.controllers(), simulation.faults(), serve);
    }
  } catch (const std::exception& e) {
    std::cerr << "drelk-sim: " << e.what() << "\n";
    return 1;
  }
  server->start();
  // The place alone on standard output, for scripts.
  std::cout << server->where() << std::endl;
  log_line("serving " + kind + " on " + server->where() + ", " +
           (simulation.replay() ? "replaying " + s.replay : simulation.slaves_text()));

  pollfd fd = {stop->fd(), POLLIN, 0};
  while (poll(&fd, 1, -1) < 0) {
  }
  server->stop();
  log_line(std::to_string(server->handled()) + " requests handled");
  return 0;
}
