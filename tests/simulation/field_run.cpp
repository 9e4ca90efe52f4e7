/*
 * Builds the host's site and options from a schedule, runs the host's runner on the field's clock
 * and line, and gathers the checker's verdict into a report. What the runner puts out comes back
 * through the outputs object: published records, health and round counts go to the checker, while
 * each tick feeds due controls into the host and ends the run once the span is reached. The clock
 * starts at the epoch, so a time since the epoch is a time since the run's start. The runner must
 * be told to the outputs before it runs, and the checker finished before its results are read.
 */
#include "field_run.h"

#include <ctime>
#include <ostream>
#include <streambuf>

#include "field_checker.h"
#include "field_line.h"
#include "round_outputs.h"
#include "runner.h"
#include "site_file.h"

namespace field {

namespace {

using Clock = host::EventLoop::Clock;

// The host's own lines are not the run's result: the checker's are.
class Discard : public std::streambuf {
 protected:
  // Returning the character, like the full count below, tells the stream the write succeeded; a
  // failure value would set its badbit.
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// What the host publishes, handed to the checker.
class RecordTap : public host::Northbound {
 public:
  RecordTap(FieldChecker& checker, host::EventLoop::Time& time, unsigned data_id)
      : checker_(checker), time_(time), data_id_(data_id) {}
  void store_history(const unsigned char* bytes, unsigned length) override {
    checker_.published(data_id_, time_.now().time_since_epoch(), bytes, length);
  }

 private:
  FieldChecker& checker_;
  host::EventLoop::Time& time_;
  unsigned data_id_;
};

// The runner's outputs: records, health and counts to the checker, the
// schedule's controls into the runner, the end of the span.
class FieldOutputs : public drelk_host::RoundOutputs {
 public:
  FieldOutputs(const Schedule& schedule, FieldChecker& checker, host::EventLoop::Time& time)
      : schedule_(schedule), checker_(checker), time_(time) {}

  // Comes after construction because the runner itself takes these outputs in its constructor;
  // until then the pointer is null and tick() cannot stop anything.
  void set_runner(drelk_host::Runner& runner) { runner_ = &runner; }
  uint64_t answered() const { return answered_; }

  void add_device(unsigned data_id, host::DeviceHost& device,
                  drelk_host::ControlQueue& controls) override {
    // Held by pointer, so a tap's address stays the same for the device's sink when the vector
    // grows.
    taps_.push_back(std::make_unique<RecordTap>(checker_, time_, data_id));
    device.add_sink(*taps_.back());
    controls_ = &controls;
  }
  void device_health(unsigned data_id, const Json::Value& health) override {
    checker_.health(data_id, time_.now().time_since_epoch(), health["state"].asString());
  }
  void device_counts(unsigned data_id, const drelk_host::DeviceCounts& counts) override {
    checker_.rounds_told(data_id, counts.rounds_completed);
  }
  void tick(Clock::time_point now) override {
    const Time at = now.time_since_epoch();
    // Relies on the controls being in time order, as draw_schedule() makes them by adding up gaps.
    // The clock jumps, so one tick may find several due and issues them all.
    while (next_control_ < schedule_.controls.size() &&
           Time{schedule_.controls[next_control_].at} <= at) {
      issue(schedule_.controls[next_control_++]);
    }
    if (at >= Time{schedule_.span} && runner_) runner_->stop();
  }

 private:
  void issue(const ControlPlan& plan) {
    if (!controls_) return;
    drelk_host::ControlCommand command;
    command.code = 206;
    // Address and value travel as two 16-bit words in the machine's own byte order. Unit 2's
    // setting 34 with value 300 gives address 2 * 256 + 34 = 546, and the text "206 546 300".
    const uint16_t words[2] = {static_cast<uint16_t>(plan.address), plan.value};
    command.input.assign(reinterpret_cast<const char*>(words), sizeof words);
    command.text = "206 " + std::to_string(plan.address) + " " + std::to_string(plan.value);
    command.device = plan.data_id;
    // The plan is captured by value, so the callback does not depend on the reference passed in;
    // the checker gets the virtual time at which the outcome came.
    controls_->queue(plan.data_id, command, [this, plan](const drelk_host::ControlOutcome& o) {
      if (o.answered) ++answered_;
      checker_.control_done(plan.data_id, time_.now().time_since_epoch(), plan.address, plan.value,
                            o.answered);
    });
  }

  const Schedule& schedule_;
  FieldChecker& checker_;
  host::EventLoop::Time& time_;
  drelk_host::Runner* runner_ = nullptr;
  drelk_host::ControlQueue* controls_ = nullptr;
  std::vector<std::unique_ptr<RecordTap>> taps_;
  std::size_t next_control_ = 0;
  uint64_t answered_ = 0;
};

std::shared_ptr<const drelk_host::Site> site_of(const Schedule& schedule) {
  auto site = std::make_shared<drelk_host::Site>();
  site->name = "field";
  site->interval_s = schedule.interval_s;
  site->line.kind =
      schedule.framing == Framing::rtu ? drelk_host::LineKind::serial : drelk_host::LineKind::tcp;
  site->line.response_timeout_ms = schedule.response_timeout_ms;
  site->line.drive.turnaround_ms = schedule.turnaround_ms;
  site->health.backoff_max_s = schedule.backoff_max_s;
  for (const auto& u : schedule.units) {
    drelk_host::SiteDevice d;
    d.data_id = u.data_id;
    d.slave = u.slave;
    d.settings["appSetting"]["index"] = u.unit;
    d.settings["appSetting"]["meter"] = u.meter;
    d.settings["appSetting"]["b_mode"] = 2;
    site->devices.push_back(std::move(d));
  }
  return site;
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

}  // namespace

RunReport run_field(const Schedule& schedule, const std::set<std::string>& checks,
                    const std::string& plugin) {
  const double cpu_start = cpu_seconds();
  // Each of these keeps a reference to ones declared before it, so the order matters for
  // destruction too.
  FieldChecker checker(schedule, checks);
  FieldLine line(schedule, checker);
  FieldClock clock(line);
  FieldOutputs outputs(schedule, checker, clock);
  drelk_host::HostOptions options;
  options.plugin = plugin;
  options.line = field_line_factory(line);
  options.rtu = schedule.framing == Framing::rtu;
  options.response_timeout_ms = schedule.response_timeout_ms;
  options.interval_s = schedule.interval_s;
  options.drive.turnaround_ms = schedule.turnaround_ms;
  options.history_sync_s = 0;
  options.site = site_of(schedule);
  options.time = &clock;
  Discard discard;
  std::ostream messages(&discard);
  RunReport report;
  {
    drelk_host::Runner runner(options, messages, &outputs);
    outputs.set_runner(runner);
    runner.run();
    // The counters are read from the runner, so this has to happen before the block destroys it.
    checker.finish(clock.now().time_since_epoch(), runner.counters());
    report.requests = runner.counters().requests;
  }
  report.failures = checker.failures();
  report.violations = checker.violations();
  // These must match the nemesis's reasons letter for letter: missed() gives 0 for an unknown one,
  // so a misspelling would pass as no misses.
  for (const char* why : {"outage", "busy", "turnaround", "dropped", "no such controller"}) {
    report.missed[why] = line.missed(why);
  }
  report.wire_requests = checker.wire_requests();
  report.published = checker.published_rounds();
  report.controls_answered = outputs.answered();
  report.simulated_s = std::chrono::duration<double>(clock.now().time_since_epoch()).count();
  report.cpu_s = cpu_seconds() - cpu_start;
  return report;
}

}  // namespace field
