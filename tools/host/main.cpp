// drelk-host: runs a device plug-in against a controller on a serial line,
// a Modbus TCP gateway or the built-in simulator.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "cli_checks.h"
#include "file_aliases.h"
#include "guide_tables.h"
#include "host_options.h"
#include "http_output.h"
#include "line_factory.h"
#include "mqtt_cli.h"
#include "mqtt_output.h"
#include "output_set.h"
#include "password.h"
#include "plugin_library.h"
#include "print_output.h"
#include "record_decode.h"
#include "runner.h"
#include "scan_cli.h"
#include "sim_cli.h"
#include "simulated_line.h"
#include "simulation.h"
#include "site_file.h"
#include "stop_signals.h"
#include "tcp_address.h"

namespace {

using drelk_common::within;

std::atomic<drelk_host::Runner*> running{nullptr};  // the run a signal ends
std::atomic<bool> started{false};                   // the start is over

// A stop during the start (a settings FIFO that never ends, a slow plug-in)
// ends the program at once: nothing is written yet that could be left half
// done. Once the run is set up, it ends after the exchange on the line.
extern "C" void on_signal(int) {
  if (auto* r = running.load()) {
    r->stop();
    return;
  }
  if (started) return;  // the run is over; the program is ending
  static const char message[] = "drelk-host: interrupted during the start\n";
  [[maybe_unused]] const ssize_t n = ::write(2, message, sizeof message - 1);
  _exit(1);
}

// SIGHUP in a run of a site file: read the file again. Before the run is
// set up there is nothing to reload.
extern "C" void on_reload(int) {
  if (auto* r = running.load()) r->reload();
}

// The line as the command line names it.
struct LineChoice {
  bool serial = false;         // --serial given
  bool tcp = false;            // --tcp given
  host::SerialSettings frame;  // port and frame format; baud 0 for the device's
  std::string tcp_text;        // --tcp
  std::string sim_options;     // --sim, as one string
  bool sim_program = false;    // the simulator as drelk-sim
  int slave = 1;               // the controller's address
  std::vector<int> slaves;     // every address a simulator serves; empty: `slave`
};

// The simulator's options, read as drelk-sim reads them; throws
// CLI::ParseError.
sim::SimSettings simulator_settings(const LineChoice& c) {
  sim::SimSettings settings;
  settings.slaves = c.slaves.empty() ? std::vector<int>{c.slave} : c.slaves;
  if (!c.sim_options.empty()) {
    CLI::App sim_app{"built-in simulator"};
    sim::add_sim_options(sim_app, settings);
    sim_app.parse(c.sim_options, false);
  }
  return settings;
}

// Throws CLI::ParseError for a line named wrongly.
std::shared_ptr<const drelk_host::LineFactory> chosen_line(const LineChoice& c) {
  if (c.serial) {
    if (c.frame.device.empty()) throw CLI::ValidationError("--serial", "the port is empty");
    return drelk_host::serial_line(c.frame);
  }
  if (c.tcp) {
    try {
      const auto address = drelk_common::parse_tcp_address(c.tcp_text, {});
      return drelk_host::tcp_line(address.node, address.service());
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError("--tcp", e.what());
    }
  }
  const auto settings = simulator_settings(c);  // refuses bad options either way
  if (c.sim_program) {
    return drelk_host::simulator_program_line(drelk_host::default_simulator_program(),
                                              CLI::detail::split_up(c.sim_options), c.slave,
                                              c.frame);
  }
  return drelk_host::simulated_line(std::make_shared<sim::Simulation>(settings), c.frame);
}

// --print keeps the standard output for the records alone: the print
// output takes the descriptor, and descriptor 1 becomes standard error, so
// that the plug-in's own lines (loaded later) go there. Throws HostError.
host::FileDescriptor take_standard_output() {
  host::FileDescriptor out(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!out.valid() || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    throw drelk_host::HostError(std::string("cannot keep the standard output for --print: ") +
                                std::strerror(errno));
  }
  return out;
}

// A line of an output among the host's messages, from any thread.
void output_message(const std::string& output, const std::string& line) {
  static drelk_host::Messages messages(std::cerr);
  messages.line("drelk-host: " + output, line);
}

// The broker connections --mqtt asks for.
drelk_host::MqttSetup mqtt_setup(const drelk_mqtt::MqttOptions& mqtt) {
  drelk_host::MqttSetup setup;
  setup.options = mqtt;
  setup.host_name = drelk_mqtt::local_host_name();
  if (const char* p = std::getenv(drelk_mqtt::kPasswordVariable)) setup.environment_password = p;
  setup.log = [](const std::string& line) { output_message("mqtt: ", line); };
  return setup;
}

// --http: the site served while it runs; the MQTT output's counters, when
// there is one, are read from it. Throws HttpError.
void add_http(drelk_host::OutputSet& outputs, const drelk_common::TcpAddress& address,
              const drelk_host::MqttOutput* mqtt) {
  drelk_http::HttpSetup setup;
  setup.address = address;
  setup.version = DRELK_VERSION;
  if (mqtt) setup.mqtt = [mqtt] { return mqtt->summary()["mqtt"]; };
  auto http = std::make_unique<drelk_http::HttpOutput>(std::move(setup));
  output_message("http: ",
                 "serving on " + drelk_common::TcpAddress{address.node, http->port()}.text());
  outputs.add(std::move(http));
}

// The outputs the command line asks for; throws HostError, MqttError or
// HttpError.
void add_outputs(drelk_host::OutputSet& outputs, const std::string& print, bool printing,
                 const drelk_mqtt::MqttOptions& mqtt,
                 const std::optional<drelk_common::TcpAddress>& http) {
  if (printing) {
    const auto format =
        print == "json" ? drelk_host::PrintFormat::json : drelk_host::PrintFormat::table;
    outputs.add(std::make_unique<drelk_host::PrintOutput>(
        format, take_standard_output(), [](const std::string& line) { output_message("", line); }));
  }
  const drelk_host::MqttOutput* mqtt_output = nullptr;
  if (!mqtt.url.empty()) {
    auto output = std::make_unique<drelk_host::MqttOutput>(mqtt_setup(mqtt));
    mqtt_output = output.get();
    outputs.add(std::move(output));
  }
  if (http) add_http(outputs, *http, mqtt_output);
}

// The options of the command line that a site file's members give too.
struct SiteOverrides {
  bool slave = false;             // --slave given
  bool interval = false;          // --interval given
  bool response_timeout = false;  // --response-timeout given
  bool turnaround = false;        // --turnaround-ms given
  bool echo = false;              // --echo given
  bool direction = false;         // --rs485 or --rts given
  bool framing = false;           // a serial framing option given
  bool line = false;              // --serial, --tcp or a simulator given
  // The health settings given, in the order of kHealthSettings.
  bool health[std::size(drelk_host::kHealthSettings)] = {};
};

// The site's line as the command line would name it, the command line's
// own options over the file's.
void take_site_line(const drelk_host::Site& site, const SiteOverrides& given, LineChoice& line,
                    drelk_host::HostOptions& o) {
  if (!given.slave) o.slave = site.line.slave;
  if (!given.response_timeout) o.response_timeout_ms = site.line.response_timeout_ms;
  if (!given.turnaround) o.drive.turnaround_ms = site.line.drive.turnaround_ms;
  if (!given.echo) o.drive.echo = site.line.drive.echo;
  if (!given.direction) {
    o.drive.rs485 = site.line.drive.rs485;
    o.drive.rts = site.line.drive.rts;
  } else if (o.drive.rs485 && site.line.drive.rs485) {
    o.drive.rs485 = site.line.drive.rs485;  // --rs485 with the file's flags
  }
  for (const auto& d : site.devices) line.slaves.push_back(drelk_host::slave_of(site, d));
  if (given.line) return;
  if (site.line.kind == drelk_host::LineKind::tcp) {
    line.tcp = true;
    line.tcp_text = site.line.tcp_node.find(':') == std::string::npos
                        ? site.line.tcp_node + ":" + site.line.tcp_service
                        : "[" + site.line.tcp_node + "]:" + site.line.tcp_service;
    return;
  }
  line.serial = true;
  const auto cli = line.frame;
  line.frame = site.line.serial;
  if (given.framing) {
    // The command line's framing (given or its defaults) replaces the file's.
    line.frame.baud = cli.baud;
    line.frame.parity = cli.parity;
    line.frame.data_bits = cli.data_bits;
    line.frame.stop_bits = cli.stop_bits;
  }
}

// Applies the command line's slave and interval to a site (as read at the
// start or again at a reload).
void override_site(drelk_host::Site& site, const SiteOverrides& given, int slave, double interval_s,
                   const drelk_host::HealthOptions& health) {
  if (given.slave) site.line.slave = slave;
  if (given.interval) site.interval_s = interval_s;
  for (std::size_t i = 0; i < std::size(drelk_host::kHealthSettings); ++i) {
    const auto field = drelk_host::kHealthSettings[i].field;
    if (given.health[i]) site.health.*field = health.*field;
  }
}

}  // namespace

int main(int argc, char** argv) {
  using drelk_host::HostOptions;
  HostOptions o;
  CLI::App app{"drelk-host: runs the drelk device plug-in against a controller"};
  app.set_version_flag("--version", "drelk-host " DRELK_VERSION);
  app.footer(
      "Exit status: 0 the run ended (its rounds done, or interrupted); 1 the run could not start "
      "or its trace or --print output was lost (told when it happens; a print reader that only "
      "falls behind costs dropped rounds, counted); 2 bad arguments; 3 --rounds N given and no "
      "round completed, or --scan found nothing.");
  LineChoice line;
  std::string parity = "N";
  std::vector<std::string> controls;
  bool simulate = false;
  std::string site_path;

  app.add_option("--plugin", o.plugin, "plug-in to load (default: the drelk.so built beside it)");
  auto* site_opt = app.add_option(
      "--site", site_path,
      "run every device of a site FILE (JSON) on its one line; SIGHUP reads it again");
  auto* settings_opt =
      app.add_option("--settings", o.settings, "JSON settings document (default: an empty object)");
  app.add_option("--max-settings-bytes", o.max_settings_bytes,
                 "largest settings document and signal file taken (default 4194304)")
      ->check(within(std::size_t{1}, std::size_t{1} << 30, "a size from 1 to 1073741824"));
  auto* data_id_opt = app.add_option("--data-id", o.data_id, "the device's data ID (default 1)");
  auto* serial = app.add_option("--serial", line.frame.device, "serial port of an RTU line");
  auto* tcp_opt = app.add_option("--tcp", line.tcp_text, "Modbus TCP gateway as HOST:PORT");
  auto* sim_opt = app.add_flag("--simulate", simulate,
                               "the built-in simulator on a pseudo-terminal (the default)");
  serial->excludes(tcp_opt)->excludes(sim_opt);
  tcp_opt->excludes(sim_opt);
  auto* baud = app.add_option("--baud", line.frame.baud, "line speed (default: the device's, 9600)")
                   ->check(CLI::IsMember(drelk_host::standard_bauds()));
  auto* par = app.add_option("--parity", parity, "N, E or O (default N)")
                  ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
  auto* data = app.add_option("--data-bits", line.frame.data_bits, "5 to 8 (default 8)")
                   ->check(CLI::Range(5, 8));
  auto* stop = app.add_option("--stop-bits", line.frame.stop_bits, "1 or 2 (default 1)")
                   ->check(CLI::Range(1, 2));
  for (auto* line_option : {baud, par, data, stop}) line_option->excludes(tcp_opt);
  auto* slave_opt =
      app.add_option("--slave", o.slave, "slave address, 1 to 247; a TCP unit 0 to 255 (default 1)")
          ->check(CLI::Range(0, 255));
  auto* timeout_opt =
      app.add_option("--response-timeout", o.response_timeout_ms,
                     "milliseconds to wait for a reply (default 1000)")
          ->check(CLI::Range(drelk_host::kMinResponseTimeoutMs, drelk_host::kMaxResponseTimeoutMs));
  auto* turnaround_opt =
      app.add_option("--turnaround-ms", o.drive.turnaround_ms,
                     "milliseconds of silence after a reply before the next request (default 0)")
          ->check(CLI::Range(0, drelk_host::kMaxTurnaroundMs));
  std::string echo = "auto";
  auto* echo_opt = app.add_option("--echo", echo,
                                  "the adapter's echo of each request: auto, on or off (default "
                                  "auto)")
                       ->check(CLI::IsMember({"auto", "on", "off"}));
  bool rs485 = false;
  auto* rs485_opt = app.add_flag("--rs485", rs485,
                                 "put the serial port in the kernel's RS-485 mode (RTS on send)");
  std::string rts;
  auto* rts_opt =
      app.add_option("--rts", rts, "drive RTS around each request: up or down while sending")
          ->check(CLI::IsMember({"up", "down"}));
  rs485_opt->excludes(rts_opt);
  for (auto* serial_only : {echo_opt, rs485_opt, rts_opt}) serial_only->excludes(tcp_opt);
  app.add_option("--rounds", o.rounds,
                 "stop after N rounds, 1 or more (default: until interrupted)")
      ->check(within(1L, std::numeric_limits<long>::max(), "a count of 1 or more"));
  auto* interval_opt = app.add_option("--interval", o.interval_s,
                                      "seconds from the end of one round to the next (default 1)")
                           ->check(within(0.0, 86400.0, "a number of seconds from 0 to 86400"));
  std::vector<CLI::Option*> health_opts;  // in the order of kHealthSettings
  for (const auto& setting : drelk_host::kHealthSettings) {
    auto* opt = app.add_option(setting.option, o.health.*setting.field, setting.help);
    if (setting.whole) {
      opt->check(within(static_cast<long long>(setting.low), static_cast<long long>(setting.high),
                        setting.range));
    } else {
      opt->check(within(setting.low, setting.high, setting.range));
    }
    health_opts.push_back(opt);
  }
  app.add_option("--control", controls,
                 "\"[DATA_ID/]CODE[:OUTLEN] [INPUT]\", issued in order after that device's first "
                 "round (DATA_ID/ needed with more than one device)");
  app.add_flag("--query", o.query, "Get_Value before the first round and after every round");
  app.add_option("--trace", o.trace,
                 "write the trace to FILE (- the standard output), one JSON line per call");
  auto* cache_opt = app.add_option("--cache", o.cache,
                                   "load the record cached in FILE; cache every stored record");
  auto* history_opt = app.add_option("--history", o.history, "append every stored record to FILE");
  app.add_option("--history-sync", o.history_sync_s,
                 "seconds a stored record may wait before the history and the cache reach the "
                 "storage, what a power cut may lose; 0 every record (default " +
                     std::to_string(drelk_host::kDefaultHistorySyncS) + ")")
      ->check(within(0L, 86400L, "a number of seconds from 0 to 86400"));
  for (auto* single : {settings_opt, data_id_opt, cache_opt, history_opt}) {
    single->excludes(site_opt);  // a site file names them per device
  }
  app.add_option("--delay-scale", o.delay_scale,
                 "multiply the device's pauses (tests and soak runs; default 1)")
      ->check(within(0.0, 100.0, "a factor from 0 to 100"));
  auto* sim_options_opt =
      app.add_option("--sim", line.sim_options,
                     "options of the built-in simulator (see drelk-sim --help), one string")
          ->excludes(serial)
          ->excludes(tcp_opt);
  auto* sim_program_opt =
      app.add_flag("--sim-program", line.sim_program,
                   "run the built-in simulator as the drelk-sim program beside this one")
          ->excludes(serial)
          ->excludes(tcp_opt);

  // Reading records: a cache or history file decoded, the members listed.
  std::string decode_path;
  std::string print = "table";
  bool list_members = false;
  auto* decode_opt =
      app.add_option("--decode", decode_path, "print the records of a cache or history FILE");
  auto* print_opt =
      app.add_option("--print", print,
                     "print each completed round (or --decode's records) as table or json")
          ->check(CLI::IsMember({"table", "json"}));
  app.add_flag("--list-members", list_members,
               "list the published members with their English keys (Markdown)")
      ->excludes(decode_opt);
  drelk_mqtt::MqttOptions mqtt;
  drelk_mqtt::add_mqtt_options(app, mqtt);
  std::string http_text;
  auto* http_opt = app.add_option("--http", http_text,
                                  "serve metrics, the site's JSON and a status page (read-only) on "
                                  "[ADDR:]PORT; a bare port is 127.0.0.1's only");
  std::optional<drelk_common::TcpAddress> http;
  drelk_host::ScanOptions scan_options;
  auto* scan_opt = drelk_host::add_scan_options(app, scan_options);
  for (auto* other : {site_opt, sim_opt, sim_options_opt, sim_program_opt, decode_opt, http_opt}) {
    scan_opt->excludes(other);
  }
  std::optional<drelk_host::ScanCommand> scan;

  try {
    app.parse(argc, argv);
    line.frame.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(parity[0])));
    line.serial = serial->count() > 0;
    line.tcp = tcp_opt->count() > 0;
    line.slave = o.slave;
    if (baud->count() == 0) line.frame.baud = 0;  // the device's own speed
    if (scan_opt->count() > 0) {
      scan_options.json = print == "json";
      scan_options.progress = ::isatty(STDERR_FILENO) == 1;
      scan = drelk_host::scan_command_of(scan_options, {line.frame, line.tcp ? line.tcp_text : ""});
    }
    SiteOverrides given;
    given.slave = slave_opt->count() > 0;
    given.interval = interval_opt->count() > 0;
    given.response_timeout = timeout_opt->count() > 0;
    for (std::size_t i = 0; i < health_opts.size(); ++i)
      given.health[i] = health_opts[i]->count() > 0;
    given.turnaround = turnaround_opt->count() > 0;
    given.echo = echo_opt->count() > 0;
    given.direction = rs485_opt->count() + rts_opt->count() > 0;
    o.drive.echo = *drelk_host::echo_mode(echo);
    if (rs485) o.drive.rs485 = host::Rs485Settings{};
    if (!rts.empty()) o.drive.rts = *drelk_host::rts_direction(rts);
    given.framing = baud->count() + par->count() + data->count() + stop->count() > 0;
    given.line = line.serial || line.tcp || simulate || sim_options_opt->count() > 0 ||
                 sim_program_opt->count() > 0;
    if (!site_path.empty()) {
      // Loaded before anything is opened; a bad file stops the start.
      drelk_host::LoadedSite loaded;
      try {
        loaded = drelk_host::load_site(site_path);
      } catch (const drelk_host::HostError& e) {
        std::cerr << "drelk-host: " << e.what() << "\n";
        return 1;
      }
      for (const auto& w : loaded.warnings)
        std::cerr << "drelk-host: " << site_path << ": " << w << "\n";
      if (http_opt->count() == 0 && !loaded.site.http.empty()) {
        try {
          http = drelk_http::http_address(loaded.site.http);
        } catch (const std::invalid_argument& e) {
          std::cerr << "drelk-host: " << site_path << ": http: " << e.what() << "\n";
          return 1;
        }
      }
      take_site_line(loaded.site, given, line, o);
      override_site(loaded.site, given, o.slave, o.interval_s, o.health);
      o.site = std::make_shared<drelk_host::Site>(std::move(loaded.site));
      o.site_file = site_path;
      o.site_overrides = [given, slave = o.slave, interval = o.interval_s,
                          health = o.health](drelk_host::Site& s) {
        override_site(s, given, slave, interval, health);
      };
    }
    if (http_opt->count() > 0) {
      try {
        http = drelk_http::http_address(http_text);
      } catch (const std::invalid_argument& e) {
        throw CLI::ValidationError("--http", e.what());
      }
    }
    line.slave = o.slave;
    o.line = chosen_line(line);
    o.rtu = !line.tcp;
    if (o.site && o.rtu) {
      // The file may name a gateway's units; the line it runs on is RTU.
      if (const auto problem = drelk_host::rtu_slave_problem(*o.site); !problem.empty()) {
        std::cerr << "drelk-host: " << problem << "\n";
        return 1;
      }
    }
    if (!o.site && o.rtu && (o.slave < 1 || o.slave > 247)) {
      // 0 is the broadcast address, which no slave answers.
      throw CLI::ValidationError("--slave", "an RTU slave address is 1 to 247");
    }
    for (const auto& c : controls) o.controls.push_back(drelk_host::parse_control(c));
    std::vector<drelk_host::NamedFile> files = {
        {"--settings", o.settings},
        {"--trace", o.trace == "-" ? "/dev/stdout" : o.trace},
        {"--history", o.history},
        {"--cache", o.cache}};
    if (o.site) {
      // Two of the site's own files on one inode are a bad site file, as two
      // on one path are; one of them on a file of the command line is a bad
      // argument.
      const auto own = drelk_host::site_files(o.site_file, *o.site);
      if (const auto aliased = drelk_host::same_file_named(own); !aliased.empty()) {
        std::cerr << "drelk-host: " << aliased << "\n";
        return 1;
      }
      files.insert(files.end(), own.begin(), own.end());
    }
    const auto aliased = drelk_host::same_file_named(files);
    if (!aliased.empty()) throw drelk_host::HostError(aliased);
    if (print_opt->count() > 0 && decode_path.empty() && o.trace == "-") {
      throw drelk_host::HostError("--print and --trace - cannot share the standard output");
    }
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "drelk-host: " << e.what() << " (see --help)\n";
    return 2;
  } catch (const drelk_host::HostError& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 2;
  }

  if (scan) return drelk_host::scan_command(*scan, std::cout, std::cerr);
  if (list_members) {
    std::cout << drelk_host::guide_section("members");
    return 0;
  }
  if (!decode_path.empty()) {
    const auto format =
        print == "json" ? drelk_host::PrintFormat::json : drelk_host::PrintFormat::table;
    return drelk_host::decode_file(decode_path, format, STDOUT_FILENO, std::cerr);
  }

  drelk_host::OutputSet outputs;  // outlives the run
  try {
    add_outputs(outputs, print, print_opt->count() > 0, mqtt, http);
  } catch (const std::exception& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  }

  try {
    sim::on_stop_signals(on_signal);
    if (!o.site_file.empty()) {
      struct sigaction action {};
      action.sa_handler = on_reload;
      sigemptyset(&action.sa_mask);
      sigaction(SIGHUP, &action, nullptr);
    }
    drelk_host::Runner runner(std::move(o), std::cerr, outputs.empty() ? nullptr : &outputs);
    running = &runner;
    started = true;
    const int status = runner.run();
    running = nullptr;
    return status;
  } catch (const drelk_host::HostError& e) {
    running = nullptr;
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  } catch (const std::exception& e) {
    running = nullptr;
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  }
}
