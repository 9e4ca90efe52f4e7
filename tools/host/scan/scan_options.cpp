/*
 * Turns the parsed options and the chosen line into the ScanCommand that scan_command runs.
 * scan_command_of fills in what both kinds of line share, then scan_gateway or scan_serial sets
 * the framings and the factory that opens the line. Settings that cannot be used end in a
 * HostError before any probe is sent.
 */
#include "scan_options.h"

#include <cctype>
#include <stdexcept>

#include "plugin_library.h"
#include "scan_port.h"
#include "site_write.h"
#include "tcp_address.h"

namespace drelk_host {

namespace {

constexpr int kDeviceBaud = 9600;  // the device's own speed, for a line given none

void scan_gateway(ScanCommand& scan, const std::string& tcp) {
  drelk_common::TcpAddress address;
  try {
    address = drelk_common::parse_tcp_address(tcp, {});
  } catch (const std::invalid_argument& e) {
    throw HostError(std::string("--tcp: ") + e.what());
  }
  auto& s = scan.settings;
  s.tcp = true;
  // One placeholder framing makes the probe order cover each unit identifier once; the factory
  // below ignores it.
  s.framings = {Framing{}};
  // Node and service are captured by value because `address` is gone when the scan calls this.
  s.line = [node = address.node, service = address.service()](const Framing&) {
    return tcp_line(node, service);
  };
  scan.line.tcp = tcp;
}

void scan_serial(ScanCommand& scan, const ScanOptions& o, const host::SerialSettings& serial) {
  if (serial.device.empty())
    throw HostError("--scan needs a line: --serial DEV or --tcp HOST:PORT");
  // Speeds asked for win over the line's own, and a line speed of 0 means none was given.
  const std::vector<int> bauds =
      o.bauds.empty() ? std::vector<int>{serial.baud == 0 ? kDeviceBaud : serial.baud} : o.bauds;
  std::vector<char> parities;
  for (const auto& p : o.parities) {
    if (!p.empty())
      parities.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(p[0]))));
  }
  if (parities.empty()) parities.push_back(serial.parity);
  auto& s = scan.settings;
  // Every speed is paired with every parity: 9600,19200 with N,E gives four framings, which
  // common_first then puts in order.
  for (int baud : bauds) {
    for (char parity : parities)
      s.framings.push_back({baud, parity, serial.data_bits, serial.stop_bits});
  }
  s.framings = common_first(s.framings);
  s.line = [device = serial.device](const Framing& f) {
    return serial_line({device, f.baud, f.parity, f.data_bits, f.stop_bits});
  };
  s.refusal = [device = serial.device](const Framing& f) {
    return port_framing_refusal(device, f);
  };
  scan.line.serial = serial.device;
}

}  // namespace

ScanCommand scan_command_of(const ScanOptions& o, const ScanLineChoice& line) {
  ScanCommand scan;
  scan.settings.slaves = parse_slave_ranges(o.slaves);
  scan.settings.timeout_ms = o.timeout_ms;
  scan.json = o.json;
  scan.write_site = o.write_site;
  scan.force = o.force;
  scan.site_name = o.site_name;
  // Checked up front, so a long scan does not run only to find its target file refused.
  if (!o.write_site.empty()) {
    if (const auto problem = site_target_problem(o.write_site, o.force); !problem.empty()) {
      throw HostError("--write-site: " + o.write_site + " " + problem);
    }
  }
  scan.progress = o.progress;
  if (line.tcp.empty()) {
    scan_serial(scan, o, line.serial);
  } else {
    scan_gateway(scan, line.tcp);
  }
  return scan;
}

}  // namespace drelk_host
