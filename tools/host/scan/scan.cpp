#include "scan.h"

#include <json/writer.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "event_loop.h"
#include "line.h"
#include "plugin_library.h"

namespace drelk_host {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kGlobalFirst = 0;   // the global block: registers 0 to 13
constexpr int kGlobalCount = 14;  //
constexpr int kUnitCount = 2;     // its register of the units present
constexpr int kMeterCount = 3;    // and of the meters present

// One framing's line: its link and the line that carries the probes.
struct OpenLine {
  std::unique_ptr<host::Link> link;  // made by the line factory
  std::unique_ptr<host::Line> line;  // declared after the link: destroyed before it
};

std::string probing_text(const ScanSettings& s, const Probe& p) {
  if (s.tcp) return "unit " + std::to_string(p.slave);
  return "slave " + std::to_string(p.slave) + " at " + framing_text(s.framings[p.framing]);
}

// The line at `framing`; throws HostError.
std::unique_ptr<OpenLine> open_line(const ScanSettings& s, const Framing& framing,
                                    host::EventLoop& loop) {
  LineFactory::Context context;
  context.loop = &loop;
  context.link.response_timeout = std::chrono::milliseconds(s.timeout_ms);
  context.device_baud = framing.baud;
  auto open = std::make_unique<OpenLine>();
  open->link = s.line(framing)->make(context);
  open->line = std::make_unique<host::Line>(*open->link, loop);
  return open;
}

// One probe's exchange and its time, the loop run until it is over.
host::Exchange carry(host::Line& line, host::EventLoop& loop, int slave, int timeout_ms,
                     int& reply_ms) {
  host::Request request;
  request.address = kGlobalFirst;
  request.count = kGlobalCount;
  request.slave = slave;
  request.timeout_ms = timeout_ms;
  std::optional<host::Exchange> done;
  const auto sent = Clock::now();
  line.carry(request, [&](host::Exchange e) {
    reply_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
    done = std::move(e);
  });
  loop.run_until([&] { return done.has_value(); });
  line.finish();  // the loop stopped before the exchange ended: wait for it
  return done ? std::move(*done) : host::Exchange{};
}

}  // namespace

ScanOutcome run_scan(const ScanSettings& s, const ScanWatch& watch) {
  ScanOutcome outcome;
  host::RealTime time;
  host::EventLoop loop(time);
  const auto probes = probe_order(s.slaves, s.framings.size());
  std::set<int> answered;
  std::unique_ptr<OpenLine> open;
  std::size_t at = s.framings.size();  // framing of the open line; none yet
  for (std::size_t i = 0; i < probes.size(); ++i) {
    const Probe& p = probes[i];
    if (answered.count(p.slave)) continue;
    if (watch.progress) watch.progress(i, probes.size(), probing_text(s, p));
    if (p.framing != at) {
      open.reset();  // the port is closed before it opens at the next framing
      open = open_line(s, s.framings[p.framing], loop);
      at = p.framing;
    }
    int reply_ms = 0;
    const auto e = carry(*open->line, loop, p.slave, s.timeout_ms, reply_ms);
    const auto& out = e.outcome;
    if (out.failure == host::Failure::port) {
      outcome.failure = out.detail;
      return outcome;
    }
    if (out.ok() && out.registers.size() == kGlobalCount) {
      Found f;
      f.slave = p.slave;
      if (!s.tcp) f.framing = s.framings[p.framing];
      f.unit_count = out.registers[kUnitCount];
      f.meter_count = out.registers[kMeterCount];
      f.reply_ms = reply_ms;
      outcome.found.push_back(f);
      answered.insert(p.slave);
    } else if (out.failure != host::Failure::timeout && watch.note) {
      watch.note(probing_text(s, p) + ": " + out.detail);
    }
  }
  if (watch.progress) watch.progress(probes.size(), probes.size(), "done");
  return outcome;
}

namespace {

// Writes the site file whole or not at all; throws HostError.
void write_site_file(const std::string& path, const Json::Value& doc) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  const std::string temporary = path + ".new";
  {
    std::ofstream file(temporary, std::ios::trunc);
    if (!file.is_open()) throw HostError("cannot write " + temporary);
    file << Json::writeString(builder, doc) << "\n";
    file.close();
    if (!file) {
      std::remove(temporary.c_str());  // a half-written file of ours
      throw HostError("cannot write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw HostError("cannot write " + path);
  }
}

// The bar on a terminal: drawn over itself, cleared before any other line.
class Bar {
 public:
  Bar(std::ostream& err, bool shown) : err_(err), shown_(shown) {}
  void draw(std::size_t done, std::size_t total, const std::string& probing) {
    if (!shown_) return;
    err_ << "\r\033[K" << progress_line(done, total, probing) << std::flush;
    drawn_ = true;
  }
  void clear() {
    if (drawn_) err_ << "\r\033[K" << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;   // standard error
  bool shown_;          // it is a terminal
  bool drawn_ = false;  // a bar is on the line now
};

}  // namespace

int scan_command(const ScanCommand& c, std::ostream& out, std::ostream& err) {
  Bar bar(err, c.progress);
  ScanWatch watch;
  watch.progress = [&](std::size_t done, std::size_t total, const std::string& probing) {
    bar.draw(done, total, probing);
  };
  watch.note = [&](const std::string& line) {
    bar.clear();
    err << "drelk-host: scan: " << line << "\n";
  };
  const auto started = Clock::now();
  ScanOutcome outcome;
  try {
    outcome = run_scan(c.settings, watch);
  } catch (const HostError& e) {
    bar.clear();
    err << "drelk-host: " << e.what() << "\n";
    return 1;
  }
  bar.clear();
  if (!outcome.failure.empty()) {
    err << "drelk-host: scan stopped: " << outcome.failure << "\n";
    return 1;
  }
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
  if (c.json) {
    for (const auto& f : outcome.found) out << found_json(f) << "\n";
  } else if (!outcome.found.empty()) {
    out << found_table(outcome.found);
  }
  out.flush();
  err << "drelk-host: scan: " << outcome.found.size() << " answered, " << c.settings.slaves.size()
      << " addresses at " << (c.settings.tcp ? 1 : c.settings.framings.size()) << " framing(s) in "
      << ms << " ms\n";
  if (outcome.found.empty()) return 3;
  if (c.write_site.empty()) return 0;
  const auto site = scan_site(c.line, outcome.found);
  for (const auto& f : site.left_out) {
    err << "drelk-host: scan: slave " << f.slave << " left out of " << c.write_site
        << ": it answered at another framing than the line's\n";
  }
  if (site.doc["devices"].empty()) {
    err << "drelk-host: scan: no controller counts a unit: " << c.write_site << " not written\n";
    return 0;
  }
  try {
    write_site_file(c.write_site, site.doc);
  } catch (const HostError& e) {
    err << "drelk-host: " << e.what() << "\n";
    return 1;
  }
  err << "drelk-host: scan: " << c.write_site << " written, " << site.doc["devices"].size()
      << " devices\n";
  return 0;
}

}  // namespace drelk_host
