// drelk-host: runs a device plug-in against a controller on a serial line,
// a Modbus TCP gateway or the built-in simulator.
#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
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
#include <system_error>

#include "capture_decode.h"
#include "cli_checks.h"
#include "file_aliases.h"
#include "guide_tables.h"
#include "host_options.h"
#include "host_signals.h"
#include "http_output.h"
#include "line_factory.h"
#include "mqtt_cli.h"
#include "mqtt_error.h"
#include "mqtt_output.h"
#include "output_set.h"
#include "output_write.h"
#include "password.h"
#include "plugin_library.h"
#include "plugin_log.h"
#include "plugin_log_output.h"
#include "plugin_log_rotation.h"
#include "print_output.h"
#include "record_decode.h"
#include "runner.h"
#include "scan_cli.h"
#include "sim_cli.h"
#include "simulated_line.h"
#include "simulation.h"
#include "site_file.h"
#include "tcp_address.h"

namespace {

using drelk_common::non_empty_path;
using drelk_common::within;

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

// What writes the program's own standard output besides the plug-in, as
// named in messages; empty: nothing.
std::string standard_output_user(bool printing, const std::string& trace) {
  if (printing) return "--print";
  return trace == "-" ? "--trace -" : "";
}

// Puts the plug-in's lines where `log` says, before the plug-in is loaded,
// and returns the program's own standard output for `user` (--print,
// --trace -). Throws HostError.
host::FileDescriptor keep_standard_output(const drelk_host::PluginLog& log,
                                          const std::string& user) {
  host::FileDescriptor own = drelk_host::route_plugin_log(log);
  if (!user.empty() && !own.valid()) {
    throw drelk_host::HostError("cannot keep the standard output for " + user + ": " +
                                std::strerror(EBADF));
  }
  return own;
}

// A line of an output among the host's messages, from any thread.
void output_message(const std::string& output, const std::string& line) {
  static drelk_host::Messages messages(std::cerr);
  messages.line("drelk-host: " + output, line);
}

// The broker connections --mqtt asks for.
drelk_host::MqttSetup mqtt_setup(const drelk_mqtt::MqttOptions& mqtt,
                                 const std::string& site_name) {
  drelk_host::MqttSetup setup;
  setup.options = mqtt;
  setup.site = drelk_mqtt::site_name(site_name);
  if (const char* p = std::getenv(drelk_mqtt::kPasswordVariable)) setup.environment_password = p;
  // The broker connections' lines name themselves ("mqtt: connected ...").
  setup.log = [](const std::string& line) { output_message("", line); };
  return setup;
}

// --http: the site served while it runs; the MQTT output's counters, when
// there is one, are read from it. Throws HttpError.
void add_http(drelk_host::OutputSet& outputs, const drelk_common::TcpAddress& address,
              const std::string& site_name, const drelk_host::MqttOutput* mqtt) {
  drelk_http::HttpSetup setup;
  setup.address = address;
  setup.version = DRELK_VERSION;
  setup.site = site_name.empty() ? drelk_mqtt::local_host_name() : site_name;
  if (mqtt) setup.mqtt = [mqtt] { return mqtt->summary()["mqtt"]; };
  auto http = std::make_unique<drelk_http::HttpOutput>(std::move(setup));
  output_message("http: ",
                 "serving on " + drelk_common::TcpAddress{address.node, http->port()}.text());
  outputs.add(std::move(http));
}

// The outputs the command line asks for; throws HostError, MqttError or
// HttpError. `standard_output` is the program's own, for the print.
void add_outputs(drelk_host::OutputSet& outputs, const std::string& print, bool printing,
                 host::FileDescriptor standard_output, const drelk_mqtt::MqttOptions& mqtt,
                 const std::string& site_name,
                 const std::optional<drelk_common::TcpAddress>& http) {
  if (printing) {
    outputs.add(std::make_unique<drelk_host::PrintOutput>(
        drelk_host::print_format(print), std::move(standard_output),
        [](const std::string& line) { output_message("", line); }));
  }
  const drelk_host::MqttOutput* mqtt_output = nullptr;
  if (!mqtt.url.empty()) {
    auto output = std::make_unique<drelk_host::MqttOutput>(mqtt_setup(mqtt, site_name));
    mqtt_output = output.get();
    outputs.add(std::move(output));
  }
  if (http) add_http(outputs, *http, site_name, mqtt_output);
}

// A plug-in log file is kept to its bound while the run lasts.
void add_plugin_log(drelk_host::OutputSet& outputs, const drelk_host::PluginLog& log) {
  if (log.kind != drelk_host::PluginLogKind::file) return;
  outputs.add(std::make_unique<drelk_host::PluginLogOutput>(
      STDOUT_FILENO, log.path, drelk_host::kPluginLogMaxBytes,
      [](const std::string& line) { output_message("", line); }));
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

// A site file that cannot be run as the command line has it: exit 1.
struct BadSite : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Everything the command line says, as its options fill it.
struct CommandLine {
  drelk_host::HostOptions o;                     // the run
  LineChoice line;                               // the line
  std::string parity = "N";                      // --parity, as given
  std::string echo = "auto";                     // --echo
  bool rs485 = false;                            // --rs485
  std::string rts;                               // --rts
  bool simulate = false;                         // --simulate
  std::string site_path;                         // --site
  std::vector<std::string> controls;             // --control, as given
  std::string decode_path;                       // --decode
  std::string print = "table";                   // --print
  std::string plugin_log_text;                   // --plugin-log, as given
  drelk_host::PluginLog plugin_log;              // where the plug-in's own lines go
  std::string output_user;                       // what has the standard output beside them
  bool list_members = false;                     // --list-members
  drelk_mqtt::MqttOptions mqtt;                  // --mqtt and its options
  std::string site_name;                         // --site-name, else the site file\'s
  std::string http_text;                         // --http, as given
  std::optional<drelk_common::TcpAddress> http;  // where to serve, from --http or the site file
  drelk_host::ScanOptions scan_options;          // --scan and its options
  std::optional<drelk_host::ScanCommand> scan;   // the scan asked for
  // The options whose presence matters once the command line is read.
  struct {
    CLI::Option *site, *settings, *data_id;
    CLI::Option *serial, *tcp, *simulate, *sim, *sim_program;
    CLI::Option *baud, *parity, *data_bits, *stop_bits;
    CLI::Option *slave, *timeout, *turnaround, *echo, *rs485, *rts;
    CLI::Option* interval;
    std::vector<CLI::Option*> health;  // in the order of kHealthSettings
    CLI::Option *cache, *history;
    CLI::Option *decode, *print;
    CLI::Option *scan, *http;
  } opt{};
};

// What runs: the plug-in, the site or the one device, its controls.
void add_device_options(CLI::App& app, CommandLine& c) {
  auto& o = c.o;
  app.add_option("--plugin", o.plugin, "plug-in to load (default: the drelk.so built beside it)")
      ->check(non_empty_path());
  c.opt.site = app.add_option("--site", c.site_path,
                              "run every device of a site FILE (JSON) on its one line; SIGHUP "
                              "reads it again")
                   ->check(non_empty_path());
  app.add_option("--state-dir", o.state_dir,
                 "take the site file's relative cache and history paths from DIR (default: the "
                 "site file's folder)")
      ->check(non_empty_path())
      ->needs(c.opt.site);
  c.opt.settings =
      app.add_option("--settings", o.settings, "JSON settings document (default: an empty object)")
          ->check(non_empty_path());
  app.add_option("--max-settings-bytes", o.max_settings_bytes,
                 "largest settings document and signal file taken (default 4194304)")
      ->check(within(std::size_t{1}, std::size_t{1} << 30, "a size from 1 to 1073741824"));
  c.opt.data_id =
      app.add_option("--data-id", o.data_id, "the device's data ID (default 1)")
          ->check(drelk_common::any_unsigned<unsigned>("a data ID from 0 to 4294967295"));
  app.add_option("--control", c.controls,
                 "\"[DATA_ID/]CODE[:OUTLEN] [INPUT]\", issued in order after that device's first "
                 "round (DATA_ID/ needed with more than one device)");
  app.add_flag("--query", o.query, "Get_Value before the first round and after every round");
  app.add_option("--delay-scale", o.delay_scale,
                 "multiply the device's pauses (tests and soak runs; default 1)")
      ->check(within(0.0, 100.0, "a factor from 0 to 100"));
}

// The line: its kind, its framing, the slave, its timing and how the port
// is driven.
void add_line_options(CLI::App& app, CommandLine& c) {
  auto& o = c.o;
  auto& line = c.line;
  auto& opt = c.opt;
  opt.serial = app.add_option("--serial", line.frame.device, "serial port of an RTU line");
  opt.tcp = app.add_option("--tcp", line.tcp_text, "Modbus TCP gateway as HOST:PORT");
  opt.simulate = app.add_flag("--simulate", c.simulate,
                              "the built-in simulator on a pseudo-terminal (the default)");
  opt.serial->excludes(opt.tcp)->excludes(opt.simulate);
  opt.tcp->excludes(opt.simulate);
  opt.baud = app.add_option("--baud", line.frame.baud, "line speed (default: the device's, 9600)")
                 ->check(CLI::IsMember(drelk_host::standard_bauds()));
  opt.parity = app.add_option("--parity", c.parity, "N, E or O (default N)")
                   ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case));
  opt.data_bits = app.add_option("--data-bits", line.frame.data_bits, "5 to 8 (default 8)")
                      ->check(CLI::Range(5, 8));
  opt.stop_bits = app.add_option("--stop-bits", line.frame.stop_bits, "1 or 2 (default 1)")
                      ->check(CLI::Range(1, 2));
  for (auto* framing : {opt.baud, opt.parity, opt.data_bits, opt.stop_bits}) {
    framing->excludes(opt.tcp);
  }
  opt.slave =
      app.add_option("--slave", o.slave, "slave address, 1 to 247; a TCP unit 0 to 255 (default 1)")
          ->check(CLI::Range(0, 255));
  opt.timeout =
      app.add_option("--response-timeout", o.response_timeout_ms,
                     "milliseconds to wait for a reply (default 1000)")
          ->check(CLI::Range(drelk_host::kMinResponseTimeoutMs, drelk_host::kMaxResponseTimeoutMs));
  opt.turnaround =
      app.add_option("--turnaround-ms", o.drive.turnaround_ms,
                     "milliseconds of silence after a reply before the next request (default 0)")
          ->check(CLI::Range(0, drelk_host::kMaxTurnaroundMs));
  opt.echo = app.add_option("--echo", c.echo,
                            "the adapter's echo of each request: auto, on or off (default "
                            "auto)")
                 ->check(CLI::IsMember({"auto", "on", "off"}));
  opt.rs485 = app.add_flag("--rs485", c.rs485,
                           "put the serial port in the kernel's RS-485 mode (RTS on send)");
  opt.rts =
      app.add_option("--rts", c.rts, "drive RTS around each request: up or down while sending")
          ->check(CLI::IsMember({"up", "down"}));
  opt.rs485->excludes(opt.rts);
  for (auto* serial_only : {opt.echo, opt.rs485, opt.rts}) serial_only->excludes(opt.tcp);
  opt.sim = app.add_option("--sim", line.sim_options,
                           "options of the built-in simulator (see drelk-sim --help), one string")
                ->excludes(opt.serial)
                ->excludes(opt.tcp);
  opt.sim_program =
      app.add_flag("--sim-program", line.sim_program,
                   "run the built-in simulator as the drelk-sim program beside this one")
          ->excludes(opt.serial)
          ->excludes(opt.tcp);
}

// How many rounds, how often, and how a device's health is judged.
void add_round_options(CLI::App& app, CommandLine& c) {
  auto& o = c.o;
  app.add_option("--rounds", o.rounds,
                 "stop after N rounds, 1 or more (default: until interrupted)")
      ->check(within(1L, std::numeric_limits<long>::max(), "a count of 1 or more"));
  c.opt.interval = app.add_option("--interval", o.interval_s,
                                  "seconds from the end of one round to the next (default 1)")
                       ->check(within(0.0, 86400.0, "a number of seconds from 0 to 86400"));
  for (const auto& setting : drelk_host::kHealthSettings) {
    auto* opt = app.add_option(setting.option, o.health.*setting.field, setting.help);
    if (setting.whole) {
      opt->check(within(static_cast<long long>(setting.low), static_cast<long long>(setting.high),
                        setting.range));
    } else {
      opt->check(within(setting.low, setting.high, setting.range));
    }
    c.opt.health.push_back(opt);
  }
}

// The line's frames kept in the ring and written as pcapng.
void add_capture_options(CLI::App& app, drelk_host::CaptureOptions& capture) {
  app.add_option("--capture", capture.file,
                 "write every frame of the line to FILE as pcapng (Wireshark), as it comes")
      ->check(drelk_common::non_empty_path());
  app.add_option("--capture-max-bytes", capture.max_bytes,
                 "rotate the capture past this many bytes into FILE.1 ... (default " +
                     std::to_string(capture.max_bytes) + "; 0 never)")
      ->check(
          drelk_common::any_unsigned<uint64_t>("a number of bytes from 0 to 18446744073709551615"));
  app.add_option(
         "--capture-files", capture.files,
         "rotated captures kept, FILE.1 the newest (default " + std::to_string(capture.files) + ")")
      ->check(within(1u, 1000u, "a count from 1 to 1000"));
  app.add_option("--capture-on-errors", capture.on_errors,
                 "write the ring of the last frames once when N exchanges fail within a minute")
      ->check(within(1u, 1000000u, "a count of 1 or more"));
  app.add_option("--capture-ring", capture.ring,
                 "frames the ring keeps, written beside the trace on SIGUSR1 (default " +
                     std::to_string(capture.ring) + ")")
      ->check(within(std::size_t{1}, std::size_t{1000000}, "a count from 1 to 1000000"));
}

// What the run keeps: the trace, the cache and the history.
void add_file_options(CLI::App& app, CommandLine& c) {
  auto& o = c.o;
  app.add_option("--trace", o.trace,
                 "write the trace to FILE (- the standard output), one JSON line per call")
      ->check(non_empty_path());
  app.add_option("--plugin-log", c.plugin_log_text,
                 "where the plug-in's own lines go: FILE (appended to), - the standard output, or "
                 "off (default: -, or off when --print or --trace - has the standard output)")
      ->check(non_empty_path());
  add_capture_options(app, o.capture);
  c.opt.cache = app.add_option("--cache", o.cache,
                               "load the record cached in FILE; cache every stored record")
                    ->check(non_empty_path());
  c.opt.history = app.add_option("--history", o.history, "append every stored record to FILE")
                      ->check(non_empty_path());
  app.add_option("--history-sync", o.history_sync_s,
                 "seconds a stored record may wait before the history and the cache reach the "
                 "storage, what a power cut may lose; 0 every record (default " +
                     std::to_string(drelk_host::kDefaultHistorySyncS) + ")")
      ->check(within(0L, 86400L, "a number of seconds from 0 to 86400"));
  for (auto* single : {c.opt.settings, c.opt.data_id, c.opt.cache, c.opt.history}) {
    single->excludes(c.opt.site);  // a site file names them per device
  }
}

// Where rounds and records are shown: --print, MQTT; and the records of a
// file decoded, the members listed.
void add_output_options(CLI::App& app, CommandLine& c) {
  c.opt.decode =
      app.add_option("--decode", c.decode_path,
                     "print the records of a cache or history FILE, or the frames of a capture")
          ->check(non_empty_path());
  c.opt.print =
      app.add_option("--print", c.print,
                     "print each round (or --decode's records) as table, json or summary (a "
                     "line per device and round)")
          ->check(CLI::IsMember(drelk_host::print_format_names()));
  app.add_flag("--list-members", c.list_members,
               "list the published members with their English keys (Markdown)")
      ->excludes(c.opt.decode);
  drelk_mqtt::add_mqtt_options(app, c.mqtt, false);
  app.add_option("--site-name", c.site_name,
                 "the site's name, unique on its broker: in the client IDs, the default topic "
                 "prefix and Home Assistant's IDs (default: the site file's \"name\", else the "
                 "host name)")
      ->check(drelk_mqtt::site_name_problem, "NAME");
  c.opt.http = app.add_option("--http", c.http_text,
                              "serve metrics, the site's JSON and a status page (read-only) on "
                              "[ADDR:]PORT; a bare port is 127.0.0.1's only");
}

// drelk-host --scan: the controllers on a line found, nothing run.
void add_scan(CLI::App& app, CommandLine& c) {
  c.opt.scan = drelk_host::add_scan_options(app, c.scan_options);
  for (auto* other :
       {c.opt.site, c.opt.simulate, c.opt.sim, c.opt.sim_program, c.opt.decode, c.opt.http}) {
    c.opt.scan->excludes(other);
  }
}

// Which of the options a site file gives too the command line gave.
SiteOverrides overrides_given(const CommandLine& c) {
  const auto& opt = c.opt;
  SiteOverrides given;
  given.slave = opt.slave->count() > 0;
  given.interval = opt.interval->count() > 0;
  given.response_timeout = opt.timeout->count() > 0;
  for (std::size_t i = 0; i < opt.health.size(); ++i) given.health[i] = opt.health[i]->count() > 0;
  given.turnaround = opt.turnaround->count() > 0;
  given.echo = opt.echo->count() > 0;
  given.direction = opt.rs485->count() + opt.rts->count() > 0;
  given.framing =
      opt.baud->count() + opt.parity->count() + opt.data_bits->count() + opt.stop_bits->count() > 0;
  given.line = c.line.serial || c.line.tcp || c.simulate || opt.sim->count() > 0 ||
               opt.sim_program->count() > 0;
  return given;
}

// The line's options as read; the scan, when one is asked for.
void take_line_options(CommandLine& c) {
  auto& line = c.line;
  line.frame.parity = static_cast<char>(std::toupper(static_cast<unsigned char>(c.parity[0])));
  line.serial = c.opt.serial->count() > 0;
  line.tcp = c.opt.tcp->count() > 0;
  line.slave = c.o.slave;
  if (c.opt.baud->count() == 0) line.frame.baud = 0;  // the device's own speed
  c.o.drive.echo = *drelk_host::echo_mode(c.echo);
  if (c.rs485) c.o.drive.rs485 = host::Rs485Settings{};
  if (!c.rts.empty()) c.o.drive.rts = *drelk_host::rts_direction(c.rts);
  if (c.opt.scan->count() > 0) {
    c.scan_options.json = c.print == "json";
    c.scan_options.progress = ::isatty(STDERR_FILENO) == 1;
    if (!c.scan_options.write_site.empty()) {
      c.scan_options.site_name = drelk_mqtt::site_name(c.site_name);
    }
    c.scan =
        drelk_host::scan_command_of(c.scan_options, {line.frame, line.tcp ? line.tcp_text : ""});
  }
}

// The site file, loaded before anything is opened, with the command line's
// options over its own; throws BadSite.
void take_site(CommandLine& c, const SiteOverrides& given) {
  auto& o = c.o;
  drelk_host::LoadedSite loaded;
  try {
    loaded = drelk_host::load_site(c.site_path, drelk_host::read_site_text,
                                   drelk_host::default_site_syntax(), o.state_dir);
  } catch (const drelk_host::HostError& e) {
    throw BadSite(e.what());
  }
  for (const auto& w : loaded.warnings)
    std::cerr << "drelk-host: " << c.site_path << ": " << w << "\n";
  take_site_line(loaded.site, given, c.line, o);
  override_site(loaded.site, given, o.slave, o.interval_s, o.health);
  if (c.site_name.empty()) c.site_name = loaded.site.name;
  o.site = std::make_shared<drelk_host::Site>(std::move(loaded.site));
  o.site_file = c.site_path;
  o.site_overrides = [given, slave = o.slave, interval = o.interval_s, health = o.health](
                         drelk_host::Site& s) { override_site(s, given, slave, interval, health); };
}

// The slaves the line can reach: a gateway's unit 0 or 248-255 is no RTU
// slave, and 0 is the broadcast no slave answers. Throws BadSite for the
// site file's, CLI::ValidationError for --slave.
void check_slaves(const CommandLine& c) {
  const auto& o = c.o;
  if (o.site && o.rtu) {
    // The file may name a gateway's units; the line it runs on is RTU.
    if (const auto problem = drelk_host::rtu_slave_problem(*o.site); !problem.empty()) {
      throw BadSite(problem);
    }
  }
  if (!o.site && o.rtu && (o.slave < 1 || o.slave > 247)) {
    throw CLI::ValidationError("--slave", "an RTU slave address is 1 to 247");
  }
}

// Where the plug-in's own lines go, beside what else has the standard
// output. --print names the form of --decode and --scan too, which run no
// plug-in. Throws HostError.
void take_plugin_log(CommandLine& c) {
  const bool runs = c.decode_path.empty() && !c.scan && !c.list_members;
  c.output_user = standard_output_user(runs && c.opt.print->count() > 0, c.o.trace);
  c.plugin_log = drelk_host::plugin_log_of(c.plugin_log_text, c.output_user);
  if (c.plugin_log.kind == drelk_host::PluginLogKind::file) c.o.plugin_log = c.plugin_log.path;
}

// No two of the run's files are one: two of the site's own are a bad site
// file (BadSite), as two on one path are; one of them on a file of the
// command line is a bad argument (HostError).
void check_files(const CommandLine& c) {
  const auto& o = c.o;
  std::vector<drelk_host::NamedFile> files = drelk_host::command_line_files(o);
  if (o.site) {
    const auto own = drelk_host::site_files(o.site_file, *o.site);
    if (const auto aliased = drelk_host::same_file_named(own); !aliased.empty()) {
      throw BadSite(aliased);
    }
    files.insert(files.end(), own.begin(), own.end());
  }
  const auto aliased = drelk_host::same_file_named(files);
  if (!aliased.empty()) throw drelk_host::HostError(aliased);
  if (c.opt.print->count() > 0 && c.decode_path.empty() && o.trace == "-") {
    throw drelk_host::HostError("--print and --trace - cannot share the standard output");
  }
}

// Where --http serves: the option's address, else the site file's.
// Throws CLI::ValidationError for the option's.
void take_http(CommandLine& c) {
  if (c.opt.http->count() > 0) {
    try {
      c.http = drelk_common::http_address(c.http_text);
    } catch (const std::invalid_argument& e) {
      throw CLI::ValidationError("--http", e.what());
    }
  } else if (c.o.site && !c.o.site->http.empty()) {
    c.http = drelk_common::http_address(c.o.site->http);  // checked as the file was read
  }
}

// Everything the options say, checked and put together for the run;
// throws CLI::ParseError, HostError or MqttError (exit 2), BadSite (exit 1).
void settle(CLI::App& app, CommandLine& c) {
  take_line_options(c);
  const SiteOverrides given = overrides_given(c);
  if (!c.site_path.empty()) take_site(c, given);
  take_http(c);
  // The site file's broker settings, under the command line's.
  drelk_mqtt::take_file_options(
      c.mqtt, c.o.site ? c.o.site->mqtt : drelk_mqtt::MqttFileOptions{},
      [&app](const std::string& option) { return app.count(option) > 0; });
  c.line.slave = c.o.slave;
  c.o.line = chosen_line(c.line);
  c.o.rtu = !c.line.tcp;
  check_slaves(c);
  for (const auto& control : c.controls) c.o.controls.push_back(drelk_host::parse_control(control));
  take_plugin_log(c);
  check_files(c);
}

// The rounds, with the outputs asked for; the run's exit status.
int run(CommandLine& c) {
  host::FileDescriptor standard_output;  // the program's own, for --trace -; outlives the run
  drelk_host::OutputSet outputs;         // outlives the run
  std::unique_ptr<drelk_host::HostSignals> signals;
  try {
    // Before the outputs start their threads.
    signals = std::make_unique<drelk_host::HostSignals>(!c.o.site_file.empty());
    standard_output = keep_standard_output(c.plugin_log, c.output_user);
    if (c.o.trace == "-" && standard_output.valid()) c.o.standard_output = standard_output.get();
    const bool printing = c.opt.print->count() > 0;
    add_outputs(outputs, c.print, printing,
                printing ? std::move(standard_output) : host::FileDescriptor(), c.mqtt, c.site_name,
                c.http);
    add_plugin_log(outputs, c.plugin_log);
  } catch (const std::exception& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  }

  try {
    drelk_host::Runner runner(std::move(c.o), std::cerr, outputs.empty() ? nullptr : &outputs);
    signals->started(runner);
    // From here a stop signal ends the run after the exchange on the line.
    drelk_host::Messages(std::cerr).line("drelk-host: ", "started");
    return runner.run();
  } catch (const std::exception& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  }
}

// The scan, its stop signals read by its own loop: an interrupted scan
// still tells what answered so far.
int scan(drelk_host::ScanCommand& command) {
  try {
    sim::block_stop_signals();
    sim::SignalDescriptor stop({SIGINT, SIGTERM, SIGHUP});
    command.settings.interrupt_fd = stop.fd();
    return drelk_host::scan_command(command, STDOUT_FILENO, std::cerr);
  } catch (const std::system_error& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  }
}

int list_members() {
  signal(SIGPIPE, SIG_IGN);  // a reader gone is told, as a full disk is
  const auto lost = drelk_host::write_output(STDOUT_FILENO, drelk_host::guide_section("members"));
  if (lost.empty()) return 0;
  std::cerr << "drelk-host: standard output: " << lost << "\n";
  return 1;
}

// The signals are held before any library's initializers run (some read
// files, a TLS library its configuration: milliseconds): a stop from the
// program's first instant on ends the start as the manual says, status 1,
// never the default action. Only the loader's own mapping of the libraries
// comes before; the executable's pre-initializers are the earliest code
// the system runs for a program.
void hold_signals_first(int, char**, char**) {
  drelk_host::hold_signals();
}
[[gnu::section(".preinit_array"), gnu::used]] void (*const hold_first)(int, char**,
                                                                       char**) = hold_signals_first;

}  // namespace

int main(int argc, char** argv) {
  drelk_host::hold_signals();  // held already; kept should the array not be run
  CLI::App app{"drelk-host: runs the drelk device plug-in against a controller"};
  app.set_version_flag("--version", "drelk-host " DRELK_VERSION);
  app.footer(
      "Exit status: 0 the run ended (its rounds done, or interrupted); 1 the run could not start "
      "or its trace, --print, --scan or --list-members output was lost (told when it happens; a "
      "print reader that only falls behind costs dropped rounds, counted); 2 bad arguments; 3 "
      "--rounds N given and no round completed, or --scan found nothing or was interrupted.");
  CommandLine c;
  add_device_options(app, c);
  add_line_options(app, c);
  add_round_options(app, c);
  add_file_options(app, c);
  add_output_options(app, c);
  add_scan(app, c);

  try {
    app.parse(argc, argv);
    settle(app, c);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForVersion&) {
    std::cout << app.version() << "\n";
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "drelk-host: " << e.what() << " (see --help)\n";
    return 2;
  } catch (const BadSite& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 1;
  } catch (const drelk_host::HostError& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 2;
  } catch (const drelk_mqtt::MqttError& e) {
    std::cerr << "drelk-host: " << e.what() << "\n";
    return 2;
  }

  if (!c.scan && c.decode_path.empty() && !c.list_members) return run(c);
  if (c.scan) return scan(*c.scan);  // its stop signals stay held, read by its loop
  drelk_host::release_signals();     // no rounds to end cleanly
  if (c.list_members) return list_members();
  if (drelk_host::is_capture_file(c.decode_path)) {
    return drelk_host::decode_capture(c.decode_path, c.print == "json", STDOUT_FILENO, std::cerr);
  }
  return drelk_host::decode_file(c.decode_path, drelk_host::print_format(c.print), STDOUT_FILENO,
                                 std::cerr);
}
