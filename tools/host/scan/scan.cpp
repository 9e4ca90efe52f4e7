#include "scan.h"

#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>

#include "event_loop.h"
#include "line.h"
#include "output_write.h"
#include "plugin_library.h"
#include "site_write.h"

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

// One request's exchange and its time, the loop run until it is over (or
// interrupted: then until the line is free again).
host::Exchange carry(host::Line& line, host::EventLoop& loop, int slave, int timeout_ms,
                     int turnaround_ms, int& reply_ms) {
  host::Request request;
  request.address = kGlobalFirst;
  request.count = kGlobalCount;
  request.slave = slave;
  request.timeout_ms = timeout_ms;
  request.turnaround_ms = turnaround_ms;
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

bool answered(const host::Exchange& e) {
  return e.outcome.ok() && e.outcome.registers.size() == kGlobalCount;
}

// The loop run for `ms` of its time, or until it is stopped.
void pause(host::EventLoop& loop, int ms) {
  bool over = false;
  const auto timer = loop.after(std::chrono::milliseconds(ms), [&] { over = true; });
  loop.run_until([&] { return over; });
  loop.cancel(timer);  // an interrupt came first: the task must not outlive `over`
}

constexpr int kTurnaroundRequests = 3;  // in a row at one silence: two back-to-back pairs

// The scan's state on the loop.
struct Probing {
  const ScanSettings& s;           // what is probed
  host::EventLoop& loop;           // carries the exchanges, hears the interrupt
  std::unique_ptr<OpenLine> open;  // the line at the framing probed; none while skipped
  bool interrupted = false;        // a stop signal came: no further request
  std::size_t probed = 0;          // probes sent
};

// The least silence after a reply at which `slave` answered every request;
// none when no step sufficed or the scan was interrupted.
std::optional<int> measure_turnaround(Probing& at, int slave) {
  return least_turnaround([&](int gap) {
    // The first request of a step comes `gap` after the last reply too.
    pause(at.loop, gap);
    int heard = 0, reply_ms = 0;
    while (heard < kTurnaroundRequests && !at.interrupted &&
           answered(carry(*at.open->line, at.loop, slave, at.s.timeout_ms, gap, reply_ms))) {
      ++heard;
    }
    return heard == kTurnaroundRequests;
  });
}

std::string turnaround_note(int slave, const std::optional<int>& gap) {
  const std::string who = "slave " + std::to_string(slave);
  if (!gap) {
    return who + " left the request after a reply unanswered at every silence up to " +
           std::to_string(turnaround_steps().back()) + " ms: no turnaround measured";
  }
  return who + " needs " + std::to_string(*gap) +
         " ms of silence after a reply before it hears the next request: turnaround " +
         std::to_string(*gap) + " ms";
}

// Opens the line at framing `f` unless the port cannot take it; false
// (told) when it cannot.
bool switch_framing(Probing& at, std::size_t f, const ScanWatch& watch) {
  at.open.reset();  // the port is closed before it is tried or opened again
  const Framing& framing = at.s.framings[f];
  if (at.s.refusal) {
    const std::string why = at.s.refusal(framing);
    if (!why.empty()) {
      if (watch.note) watch.note(why + ": skipped");
      return false;
    }
  }
  at.open = open_line(at.s, framing, at.loop);
  return true;
}

}  // namespace

ScanOutcome run_scan(const ScanSettings& s, const ScanWatch& watch) {
  ScanOutcome outcome;
  host::RealTime time;
  host::EventLoop loop(time);
  Probing at{s, loop, nullptr};
  if (s.interrupt_fd >= 0) {
    loop.watch(s.interrupt_fd, [&] {
      at.interrupted = true;
      loop.stop();
    });
  }
  const auto probes = probe_order(s.slaves, s.framings.size());
  std::set<int> answered_slaves;
  std::vector<bool> skipped(s.framings.size(), false);
  std::size_t tried = s.framings.size();  // framing last switched to; none yet
  for (std::size_t i = 0; i < probes.size() && !at.interrupted; ++i) {
    const Probe& p = probes[i];
    if (answered_slaves.count(p.slave) || skipped[p.framing]) continue;
    if (watch.progress) watch.progress(i, probes.size(), probing_text(s, p));
    if (p.framing != tried) {
      tried = p.framing;
      if (!switch_framing(at, p.framing, watch)) {
        skipped[p.framing] = true;
        continue;
      }
    }
    int reply_ms = 0;
    const auto e = carry(*at.open->line, loop, p.slave, s.timeout_ms, 0, reply_ms);
    ++at.probed;
    const auto& out = e.outcome;
    if (out.failure == host::Failure::port) {
      outcome.failure = out.detail;
      break;
    }
    if (answered(e)) {
      Found f;
      f.slave = p.slave;
      if (!s.tcp) f.framing = s.framings[p.framing];
      f.unit_count = out.registers[kUnitCount];
      f.meter_count = out.registers[kMeterCount];
      f.reply_ms = reply_ms;
      if (!s.tcp) {
        f.turnaround_ms = measure_turnaround(at, p.slave);
        if (at.interrupted) f.turnaround_ms.reset();
        if (!at.interrupted && f.turnaround_ms != 0 && watch.note) {
          watch.note(turnaround_note(p.slave, f.turnaround_ms));
        }
      }
      outcome.found.push_back(f);
      answered_slaves.insert(p.slave);
    } else if (out.failure != host::Failure::timeout && watch.note) {
      watch.note(probing_text(s, p) + ": " + out.detail);
    }
  }
  if (s.interrupt_fd >= 0) loop.unwatch(s.interrupt_fd);
  outcome.interrupted = at.interrupted;
  outcome.probed = at.probed;
  if (outcome.failure.empty() && std::count(skipped.begin(), skipped.end(), true) ==
                                     static_cast<std::ptrdiff_t>(skipped.size())) {
    outcome.failure = "the port takes none of the framings tried";
  }
  if (watch.progress && outcome.failure.empty() && !outcome.interrupted) {
    watch.progress(probes.size(), probes.size(), "done");
  }
  return outcome;
}

namespace {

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

// The plan before it starts: how many probes, and how long at most.
std::string plan_line(const ScanSettings& s) {
  const auto probes = probe_order(s.slaves, s.framings.size());
  const std::string where = s.tcp ? std::to_string(s.slaves.size()) + " unit identifiers"
                                  : std::to_string(s.slaves.size()) + " addresses at " +
                                        std::to_string(s.framings.size()) + " framing(s)";
  return "drelk-host: scan: " + std::to_string(probes.size()) + " probes (" + where + "), " +
         duration_text(scan_bound(probes, s.framings, s.tcp, s.timeout_ms)) +
         " at most if nothing answers\n";
}

// What answered, as the command line asked for it.
std::string found_text(const ScanCommand& c, const std::vector<Found>& found) {
  if (c.json) {
    std::string text;
    for (const auto& f : found) text += found_json(f) + "\n";
    return text;
  }
  return found.empty() ? "" : found_table(found);
}

// Writes the site file of what answered; the exit status.
int write_site(const ScanCommand& c, const std::vector<Found>& found, std::ostream& err) {
  const auto site = scan_site(c.line, found, c.site_name);
  for (const auto& f : site.left_out) {
    err << "drelk-host: scan: slave " << f.slave << " left out of " << c.write_site
        << ": it answered at another framing than the line's\n";
  }
  if (site.doc["devices"].empty()) {
    err << "drelk-host: scan: no controller counts a unit: " << c.write_site << " not written\n";
    return 0;
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = " ";
  try {
    write_site_file(c.write_site, Json::writeString(builder, site.doc) + "\n", c.force);
  } catch (const HostError& e) {
    err << "drelk-host: " << e.what() << "\n";
    return 1;
  }
  err << "drelk-host: scan: " << c.write_site << " written, " << site.doc["devices"].size()
      << " devices, b_mode " << kScanSiteMode << ": " << kScanSiteModeNote << "\n";
  return 0;
}

}  // namespace

int scan_command(const ScanCommand& c, int out, std::ostream& err) {
  Bar bar(err, c.progress);
  ScanWatch watch;
  watch.progress = [&](std::size_t done, std::size_t total, const std::string& probing) {
    bar.draw(done, total, probing);
  };
  watch.note = [&](const std::string& line) {
    bar.clear();
    err << "drelk-host: scan: " << line << "\n";
  };
  err << plan_line(c.settings) << std::flush;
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
  if (const auto lost = write_output(out, found_text(c, outcome.found)); !lost.empty()) {
    err << "drelk-host: standard output: " << lost << "\n";
    return 1;
  }
  if (outcome.interrupted) {
    err << "drelk-host: scan interrupted after " << outcome.probed << " probes in " << ms
        << " ms: " << outcome.found.size() << " answered so far"
        << (c.write_site.empty() ? "" : ", " + c.write_site + " not written") << "\n";
    return 3;
  }
  err << "drelk-host: scan: " << outcome.found.size() << " answered, " << c.settings.slaves.size()
      << " addresses at " << (c.settings.tcp ? 1 : c.settings.framings.size()) << " framing(s) in "
      << ms << " ms\n";
  if (outcome.found.empty()) return 3;
  if (c.write_site.empty()) return 0;
  return write_site(c, outcome.found, err);
}

}  // namespace drelk_host
