/*
 * Sets up one plug-in device on its line in the constructor, then drives it from run() through
 * polling rounds, control commands and pauses. The event loop advances while a round or control
 * settles and during a pause; a stop makes these waits end and the steps after them fall through.
 * DeviceWatch gathers what the device did, and the round and control code reads its chain after
 * settle() to decide the outcome. The same results go to the messages, the trace and, when
 * present, the outputs.
 */
#include "runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>

#include "cache_check.h"
#include "control_output.h"
#include "modbus_link.h"
#include "output_file.h"
#include "settings_file.h"
#include "signal_file_check.h"
#include "system.h"

namespace drelk_host {

namespace {

using Clock = host::EventLoop::Clock;

std::string seconds_text(Clock::duration d) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << std::chrono::duration<double>(d).count() << " s";
  return out.str();
}

}  // namespace

std::mutex Messages::mutex_;

void Messages::line(const std::string& prefix, const std::string& text) {
  // One write per line: a simulator running as its own program writes to
  // the same standard error.
  const std::string whole = prefix + text + '\n';
  std::lock_guard<std::mutex> lock(mutex_);
  out_.write(whole.data(), static_cast<std::streamsize>(whole.size()));
  out_.flush();
}

Runner::Runner(HostOptions options, std::ostream& messages, RoundOutputs* outputs)
    : options_(std::move(options)), messages_(messages), outputs_(outputs) {
  settings_ = read_settings(options_.settings, options_.max_settings_bytes);
  // Filled and dropped: this parse serves to collect the problems before a plug-in is loaded. The
  // device gets settings_ itself in configure().
  std::map<std::string, SMDVDevice::BAOSetting> scratch;
  const auto problems = read_ao_settings(settings_, scratch);
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
    throw HostError("settings " + options_.settings + ": " + all);
  }

  trace_ = std::make_unique<host::Trace>(options_.keep_trace, open_trace());
  // Tracing starts before the loop exists, so trace_failed() can be called while loop_ is still
  // null.
  trace_->on_failure([this](const std::string& why) { trace_failed(why); });

  try {
    store_ = std::make_unique<host::RecordStore>(options_.cache, options_.history);
    // Read here but handed to the device in run(), once it is configured.
    cached_ = store_->load_cache();
  } catch (const std::runtime_error& e) {
    throw HostError(e.what());
  }

  // If a later step throws, the local device is destroyed before this member, so the library is
  // still loaded when the device's destructor runs.
  plugin_ = std::make_unique<PluginLibrary>(options_.plugin.empty() ? default_plugin_path()
                                                                    : options_.plugin);
  // Owned here until the device's host side takes it.
  std::unique_ptr<SMDSPDevice> device(plugin_->create());
  check_signal_file(options_.data_id, device->DeviceType(), options_.max_settings_bytes);
  time_ = std::make_unique<host::RealTime>();
  loop_ = std::make_unique<host::EventLoop>(*time_);
  // Needs the device, whose baud rate goes to the line factory, and must come before the backend,
  // which holds a reference to the link.
  open_line(device->baudRate_);
  backend_ = std::make_unique<host::LinkBackend>(*link_, *loop_, options_.delay_scale);
  alarms_ = std::make_unique<host::AlarmBook>(watch_);
  records_ = std::make_unique<host::RecordSink>(*store_, watch_);
  host_ = std::make_unique<host::DeviceHost>(device.release(), *backend_, trace_.get());
  host_->add_sink(*alarms_);
  host_->add_sink(*records_);
  host_->set_listener(&watch_);
  backend_->serve(*host_);
  host_->modbus().slaveAddress_ = options_.slave;
  configure();
  // Comes after configure(), so a device that refused its settings is not announced to the
  // outputs.
  if (outputs_) outputs_->add_device(options_.data_id, *host_, queued_);
}

// Members are destroyed in reverse order of declaration: host_ with its device first, then the
// backend, the loop and the link, and the plug-in library after them. Reordering the fields in the
// header changes this.
Runner::~Runner() = default;

int Runner::open_trace() {
  if (options_.trace.empty()) return -1;
  if (options_.trace == "-") return STDOUT_FILENO;
  // Checked before the open below, which empties an existing file.
  if (const auto problem = host::output_problem(options_.trace, true); !problem.empty()) {
    throw HostError("trace " + options_.trace + " " + problem);
  }
  trace_file_ = host::FileDescriptor(
      ::open(options_.trace.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!trace_file_.valid()) {
    throw HostError("cannot write trace " + options_.trace + ": " + std::strerror(errno));
  }
  return trace_file_.get();
}

void Runner::open_line(int device_baud) {
  if (!options_.line) throw HostError("no line to run on");
  LineFactory::Context context;
  context.link.response_timeout = std::chrono::milliseconds(options_.response_timeout_ms);
  context.device_baud = device_baud;
  context.log = [this](const std::string& line) { messages_.line("drelk-sim: ", line); };
  link_ = options_.line->make(context);
  link_->set_notice([this](const std::string& line) { say(line); });
  say("line " + link_->describe(options_.slave));
}

// The flag outlasts this call because there may be no loop to stop yet; run() looks at it again at
// its start and for its exit status.
void Runner::trace_failed(const std::string& why) {
  say("trace " + options_.trace + ": " + why);
  trace_lost_ = true;
  // A run whose trace is lost ends after the exchange on the line.
  if (loop_) loop_->stop();
}

// Turns the three ways of failing, a standard exception, some other exception and a plain refusal,
// into HostError, so the constructor's caller has one type to catch.
void Runner::configure() {
  bool taken = false;
  try {
    taken = host_->init(options_.data_id, settings_);
  } catch (const std::exception& e) {
    // An INI error names its file and line itself.
    throw HostError(std::string("InitSetting failed: ") + e.what());
  } catch (...) {
    throw HostError("InitSetting failed with an unknown exception");
  }
  if (!taken) throw HostError("the plug-in refused the settings");
}

int Runner::run() {
  if (trace_lost_) loop_->stop();  // lost while the device was configured
  load_cache();
  if (options_.query) query();
  arm_tick();
  // A negative count runs until stopped, and 0 skips the loop and exits with 0 unless the trace is
  // lost. With 3 rounds there are two pauses, as the last round leaves before pausing.
  for (long n = 1; options_.rounds < 0 || n <= options_.rounds; ++n) {
    if (loop_->stopping()) break;
    run_round(n);
    if (options_.query) query();
    // The configured controls are issued once, after the first round, whether or not that round
    // completed.
    if (n == 1) run_controls();
    // A command queued during the pause waits until the next round has ended.
    run_queued_controls();
    if (loop_->stopping()) break;
    if (options_.rounds >= 0 && n == options_.rounds) break;
    pause(options_.interval_s);
    if (loop_->stopping()) break;
  }
  say("link: " + backend_->counters().summary());
  Json::Value end(Json::objectValue);
  end["host"] = "end";
  end["rounds"] = static_cast<Json::UInt64>(rounds_ended_);
  end["link"] = backend_->counters().to_json();
  if (outputs_) {
    outputs_->end();
    const Json::Value summary = outputs_->summary();
    if (summary.isObject()) {
      for (const auto& name : summary.getMemberNames())
        say(name + ": " + host::compact(summary[name]));
      end["outputs"] = summary;
    }
  }
  trace_->write(end);
  // Tested after the closing line is written, so a failure reported by that write counts too. A
  // lost trace takes precedence over status 3.
  if (trace_lost_) return 1;
  // Rounds were asked for and none gave a record: the line or the
  // controller is not there as configured.
  return options_.rounds > 0 && rounds_completed_ == 0 ? 3 : 0;
}

void Runner::load_cache() {
  if (!cached_) return;
  const auto length = cached_->size();
  const auto& system = host::System::real();
  std::tm now{};
  system.localtime(system.time(), now);
  const CacheVerdict verdict = judge_cache(*cached_, options_.data_id, now);
  if (!verdict.hand_over) {
    say("cache " + options_.cache + " " + verdict.refusal + ": starting without it");
    return;
  }
  try {
    if (host_->load_from_cache(*cached_)) {
      // The device stamps it with the load time, as a completed round.
      say(verdict.stamp.empty()
              ? "cache " + options_.cache + " loaded"
              : "cache: record of " + verdict.stamp + " reloaded, " + verdict.age);
    } else {
      say("cache " + options_.cache + " not taken by the plug-in (" + std::to_string(length) +
          " bytes)");
    }
  } catch (const std::exception& e) {
    say("LoadFromCache failed: " + std::string(e.what()));
  }
  // Reached after a load, a refusal and an exception alike, so notes made on the way are printed
  // in each case.
  report_round_side_effects();
}

// A round can fail by a throw from the refresh call, an error of the device while the loop runs,
// or a chain that ends without a record. These are reduced to one reason text, which picks the
// message and goes into the trace line.
void Runner::run_round(long number) {
  watch_.begin();
  const auto start = time_->now();
  std::string why;
  try {
    host_->refresh_status();
  } catch (const std::exception& e) {
    why = "RefreshStatus failed: " + std::string(e.what());
  }
  // Runs even after an exception, since the device may have put a request on its way before
  // throwing.
  settle();
  const DeviceWatch::Chain& chain = watch_.chain();
  RoundResult result;
  result.exchanges = static_cast<unsigned>(chain.exchanges.size());
  result.completed = chain.published;
  const host::Exchange* port_failed = nullptr;  // the port stopped the round
  // The device's own error replaces a reason caught above. The remaining cases are looked at when
  // there is no reason yet and no record was published.
  if (!chain.device_error.empty()) {
    why = "the plug-in failed: " + chain.device_error;
  } else if (why.empty() && !result.completed) {
    if (loop_->stopping()) {
      why = "interrupted";
    } else if (!chain.exchanges.empty() && !chain.exchanges.back().outcome.ok()) {
      const auto& last = chain.exchanges.back();
      why = host::describe(last.request) + ": " + last.outcome.detail;
      // Points into the watch's chain, so the watch must not begin a new chain before the last use
      // below.
      if (last.outcome.failure == host::Failure::port) port_failed = &last;
    } else {
      why = "the chain ended without a record";
    }
  }
  if (result.completed) ++rounds_completed_;
  // A timeout or a bad answer still means the port could be used, so it ends a run of port
  // failures just as a completed round does.
  if (!port_failed) port_report_.reached();
  if (result.completed && why.empty()) {
    say("round " + std::to_string(number) + " completed in " + seconds_text(time_->now() - start) +
        " (" + std::to_string(result.exchanges) + " exchanges)");
  } else if (port_failed) {
    result.why = why;
    const auto text = port_report_.stopped(number, host::describe(port_failed->request),
                                           port_failed->outcome.detail, time_->now());
    // An empty text means the port report has nothing to say for this round, which keeps a lasting
    // port failure from needing a message per round.
    if (!text.empty()) say(text);
  } else {
    result.why = why;
    // A round can store its record and still have a reason, for example when the refresh call
    // threw after publishing; it then reads "completed, but".
    say("round " + std::to_string(number) + (result.completed ? " completed, but " : " stopped: ") +
        why);
  }
  report_round_side_effects();

  Json::Value line(Json::objectValue);
  line["host"] = "round";
  line["round"] = static_cast<Json::Int64>(number);
  line["completed"] = result.completed;
  line["exchanges"] = result.exchanges;
  if (!result.why.empty()) line["why"] = result.why;
  line["link"] = backend_->counters().to_json();
  trace_->write(line);
  if (outputs_) {
    // False for a port failure alone: a controller that does not answer leaves the line state
    // true.
    outputs_->line_state(port_failed == nullptr);
    outputs_->round_ended(options_.data_id, result.completed, line["link"]);
  }
  results_.push_back(std::move(result));
  // The 65th result pushes out the first. The totals are counted separately and are not affected.
  if (results_.size() > kKeptResults) results_.pop_front();
  ++rounds_ended_;
}

// Runs the loop until the device's chain of requests has ended; at a stop,
// until the exchange on the line has.
void Runner::settle() {
  // Without a pending request there may be no chain end to wait for, so the wait is skipped.
  if (backend_->busy(host_->device())) {
    loop_->run_until([this] { return watch_.chain().ended; });
  }
  if (loop_->stopping()) backend_->finish();
}

void Runner::report_round_side_effects() {
  for (const auto& note : watch_.notes()) say(note);
  watch_.clear_notes();
}

void Runner::run_controls() {
  for (const auto& command : options_.controls) {
    if (loop_->stopping()) return;
    run_control(command);
  }
}

// Issues one command and, if it left the device busy, waits for the exchanges it caused. An
// exception ends up in the outcome's error instead of reaching the caller, so the following
// commands still run.
ControlOutcome Runner::run_control(const ControlCommand& c) {
  // A negative length gives an empty buffer instead of a huge unsigned size.
  std::vector<unsigned char> out(static_cast<std::size_t>(std::max(c.out_len, 0)));
  int out_len_ret = 0;
  const std::string name = "control " + std::to_string(c.code);
  ControlOutcome outcome;
  try {
    outcome.ret = host_->io_control(c.code, c.input.data(), static_cast<int>(c.input.size()),
                                    out.data(), c.out_len, out_len_ret);
  } catch (const std::exception& e) {
    say(name + " failed: " + e.what());
    outcome.error = e.what();
    return outcome;
  }
  say(name + " " + control_result_text(outcome.ret, out, out_len_ret));
  // The length reported by the plug-in is limited to the buffer: with 8 bytes asked for, a
  // reported 12 keeps 8 and -1 keeps none.
  out.resize(
      static_cast<std::size_t>(std::clamp<int>(out_len_ret, 0, static_cast<int>(out.size()))));
  outcome.out = std::move(out);
  if (!backend_->busy(host_->device())) return outcome;
  // Its write goes out now; the next command waits for the answer.
  watch_.begin();
  settle();
  const auto& exchanges = watch_.chain().exchanges;
  // The last exchange decides, although each one is reported below: a failed first try followed by
  // a good one counts as answered.
  outcome.answered = !exchanges.empty() && exchanges.back().outcome.ok();
  for (const auto& e : exchanges) {
    say(name + ": " + host::describe(e.request) +
        (e.outcome.ok() ? " answered" : " failed: " + e.outcome.detail));
  }
  if (!watch_.chain().device_error.empty()) {
    say(name + ": the plug-in failed: " + watch_.chain().device_error);
  }
  return outcome;
}

void Runner::run_queued_controls() {
  while (!queued_.entries.empty() && !loop_->stopping()) {
    auto entry = std::move(queued_.entries.front());
    // Removed before the command runs, because the loop runs meanwhile and may queue more; those
    // go to the back and are taken in this same pass.
    queued_.entries.pop_front();
    entry.done(run_control(entry.command));
  }
}

// The outputs' clock: once a second while the loop runs.
void Runner::arm_tick() {
  if (!outputs_) return;
  // Each tick arms the next, so the second is counted from the end of the tick's work and missed
  // ticks do not pile up.
  loop_->after(std::chrono::seconds(1), [this] {
    outputs_->tick(time_->now());
    arm_tick();
  });
}

void Runner::query() {
  say("query: " + host_->get_value(0, ""));
}

void Runner::pause(double seconds) {
  if (seconds <= 0) return;
  // Shared with the timer, which outlives this call when a stop cuts the
  // pause short.
  auto over = std::make_shared<bool>(false);
  // Rounded to whole milliseconds: 0.25 s becomes 250, and 0.0004 s becomes 0. The timer captures
  // the pointer by value to keep the flag alive.
  loop_->after(std::chrono::milliseconds(std::lround(seconds * 1000)), [over] { *over = true; });
  loop_->run_until([&over] { return *over; });
}

}  // namespace drelk_host
