// The scan's command-line options, for drelk-host.
#pragma once

#include <CLI/CLI.hpp>

#include "line_factory.h"
#include "scan_options.h"

namespace drelk_host {

// Adds --scan and the options that refine it; returns --scan.
inline CLI::Option* add_scan_options(CLI::App& app, ScanOptions& o) {
  // The options store into `o` by reference when the command line is parsed, so `o` must still
  // exist then. Each `needs(scan)` below makes the parser refuse that option without --scan.
  auto* scan = app.add_flag("--scan",
                            "probe the line's slave addresses (a gateway's unit identifiers) for "
                            "controllers, reading only, measure each one's turnaround, and print "
                            "what answered (SIGINT: what answered so far)");
  app.add_option("--scan-slaves", o.slaves, "addresses probed, as 1-20,31 (default 1-247)")
      ->needs(scan);
  // The delimiter splits the list before the check, so 9600,19200 is tested as two speeds.
  app.add_option("--scan-bauds", o.bauds, "speeds tried, as 9600,19200 (default the line's)")
      ->delimiter(',')
      ->check(CLI::IsMember(standard_bauds()))
      ->needs(scan);
  // The check accepts e as well as E but leaves the text as typed; scan_serial turns it into upper
  // case.
  app.add_option("--scan-parities", o.parities, "parities tried, as N,E,O (default the line's)")
      ->delimiter(',')
      ->check(CLI::IsMember({"N", "E", "O"}, CLI::ignore_case))
      ->needs(scan);
  app.add_option("--scan-timeout-ms", o.timeout_ms,
                 "milliseconds each probe waits for its reply, 10 to 60000 (default 100)")
      ->check(CLI::Range(10, 60000))
      ->needs(scan);
  auto* write_site =
      app.add_option("--write-site", o.write_site,
                     "write a site FILE of what answered, one device per unit, "
                     "with the turnaround measured; an existing FILE is kept unless --force");
  // For a check, an empty result means accepted and other text is the error shown.
  write_site->needs(scan)->check(
      [](const std::string& path) { return path.empty() ? "the path is empty" : ""; });
  // Needing --write-site, which itself needs --scan, ties this flag to both.
  app.add_flag("--force", o.force, "--write-site replaces an existing site file")
      ->needs(write_site);
  return scan;
}

}  // namespace drelk_host
