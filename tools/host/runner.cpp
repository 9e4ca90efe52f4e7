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

using Clock = host::Scheduler::Clock;

std::string seconds_text(Clock::duration d) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << std::chrono::duration<double>(d).count() << " s";
  return out.str();
}

}  // namespace

void Messages::line(const std::string& prefix, const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  out_ << prefix << text << '\n';
  out_.flush();
}

Runner::Runner(HostOptions options, std::ostream& messages)
    : options_(std::move(options)), messages_(messages) {
  settings_ = read_settings(options_.settings, options_.max_settings_bytes);
  std::map<std::string, SMDVDevice::BAOSetting> scratch;
  const auto problems = read_ao_settings(settings_, scratch);
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
    throw HostError("settings " + options_.settings + ": " + all);
  }

  trace_ = std::make_unique<host::Trace>(options_.keep_trace, open_trace());
  trace_->on_failure([this](const std::string& why) { trace_failed(why); });

  try {
    store_ = std::make_unique<host::RecordStore>(options_.cache, options_.history);
    cached_ = store_->load_cache();
  } catch (const std::runtime_error& e) {
    throw HostError(e.what());
  }

  plugin_ = std::make_unique<PluginLibrary>(options_.plugin.empty() ? default_plugin_path()
                                                                    : options_.plugin);
  // Owned here until the device's host side takes it.
  std::unique_ptr<SMDSPDevice> device(plugin_->create());
  check_signal_file(options_.data_id, device->DeviceType(), options_.max_settings_bytes);
  time_ = std::make_unique<host::RealTime>();
  scheduler_ = std::make_unique<host::Scheduler>(*time_);
  open_line(device->baudRate_);
  backend_ =
      std::make_unique<host::LinkBackend>(*link_, *scheduler_, store_.get(), options_.delay_scale);
  host_ = std::make_unique<host::DeviceHost>(device.release(), *backend_, trace_.get());
  backend_->serve(*host_);
  host_->modbus().slaveAddress_ = options_.slave;
  configure();
}

Runner::~Runner() = default;

int Runner::open_trace() {
  if (options_.trace.empty()) return -1;
  if (options_.trace == "-") return STDOUT_FILENO;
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
  context.link.slave = options_.slave;
  context.link.response_timeout = std::chrono::milliseconds(options_.response_timeout_ms);
  context.device_baud = device_baud;
  context.log = [this](const std::string& line) { messages_.line("drelk-sim: ", line); };
  link_ = options_.line->make(context);
  link_->set_notice([this](const std::string& line) { say(line); });
  say("line " + link_->describe());
}

void Runner::trace_failed(const std::string& why) {
  say("trace " + options_.trace + ": " + why);
  trace_lost_ = true;
  // A run whose trace is lost ends after the exchange on the line.
  if (scheduler_) scheduler_->stop();
}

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
  if (trace_lost_) scheduler_->stop();  // lost while the device was configured
  load_cache();
  if (options_.query) query();
  for (long n = 1; options_.rounds < 0 || n <= options_.rounds; ++n) {
    if (scheduler_->stopping()) break;
    run_round(n);
    if (options_.query) query();
    if (n == 1) run_controls();
    if (scheduler_->stopping()) break;
    if (options_.rounds >= 0 && n == options_.rounds) break;
    pause(options_.interval_s);
    if (scheduler_->stopping()) break;
  }
  say("link: " + link_->counters().summary());
  Json::Value end(Json::objectValue);
  end["host"] = "end";
  end["rounds"] = static_cast<Json::UInt64>(rounds_ended_);
  end["link"] = link_->counters().to_json();
  trace_->write(end);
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
  report_round_side_effects();
}

void Runner::run_round(long number) {
  const auto stored = backend_->stored();
  const auto start = time_->now();
  std::string why;
  try {
    host_->refresh_status();
  } catch (const std::exception& e) {
    why = "RefreshStatus failed: " + std::string(e.what());
  }
  scheduler_->run_until_idle();
  const auto exchanges = backend_->take_exchanges();
  RoundResult result;
  result.exchanges = static_cast<unsigned>(exchanges.size());
  result.completed = backend_->stored() > stored;
  const host::LinkBackend::Exchange* port_failed = nullptr;  // the port stopped the round
  if (const auto thrown = backend_->take_device_error(); !thrown.empty()) {
    why = "the plug-in failed: " + thrown;
  } else if (why.empty() && !result.completed) {
    if (scheduler_->stopping()) {
      why = "interrupted";
    } else if (!exchanges.empty() && !exchanges.back().outcome.ok()) {
      const auto& last = exchanges.back();
      why = host::describe(last.request) + ": " + last.outcome.detail;
      if (last.outcome.failure == host::Failure::port) port_failed = &last;
    } else {
      why = "the chain ended without a record";
    }
  }
  if (result.completed) ++rounds_completed_;
  if (!port_failed) port_report_.reached();
  if (result.completed && why.empty()) {
    say("round " + std::to_string(number) + " completed in " + seconds_text(time_->now() - start) +
        " (" + std::to_string(result.exchanges) + " exchanges)");
  } else if (port_failed) {
    result.why = why;
    const auto text = port_report_.stopped(number, host::describe(port_failed->request),
                                           port_failed->outcome.detail, time_->now());
    if (!text.empty()) say(text);
  } else {
    result.why = why;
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
  line["link"] = link_->counters().to_json();
  trace_->write(line);
  results_.push_back(std::move(result));
  if (results_.size() > kKeptResults) results_.pop_front();
  ++rounds_ended_;
}

void Runner::report_round_side_effects() {
  for (const auto& a : backend_->take_alarm_changes()) {
    say(std::string(a.active ? "alarm raised: " : "alarm cleared: ") + a.text3 + " " + a.text5);
  }
  if (const auto failed = backend_->take_store_error(); !failed.empty()) say(failed);
}

void Runner::run_controls() {
  for (const auto& command : options_.controls) {
    if (scheduler_->stopping()) return;
    run_control(command);
  }
}

void Runner::run_control(const ControlCommand& c) {
  std::vector<unsigned char> out(static_cast<std::size_t>(std::max(c.out_len, 0)));
  int out_len_ret = 0;
  const std::string name = "control " + std::to_string(c.code);
  int ret = 0;
  try {
    ret = host_->io_control(c.code, c.input.data(), static_cast<int>(c.input.size()), out.data(),
                            c.out_len, out_len_ret);
  } catch (const std::exception& e) {
    say(name + " failed: " + e.what());
    return;
  }
  say(name + " " + control_result_text(ret, out, out_len_ret));
  if (!backend_->busy()) return;
  // Its write goes out now; the next command waits for the answer.
  scheduler_->run_until_idle();
  for (const auto& e : backend_->take_exchanges()) {
    say(name + ": " + host::describe(e.request) +
        (e.outcome.ok() ? " answered" : " failed: " + e.outcome.detail));
  }
  if (const auto thrown = backend_->take_device_error(); !thrown.empty()) {
    say(name + ": the plug-in failed: " + thrown);
  }
}

void Runner::query() {
  say("query: " + host_->get_value(0, ""));
}

void Runner::pause(double seconds) {
  if (seconds <= 0) return;
  scheduler_->after(std::chrono::milliseconds(std::lround(seconds * 1000)), [] {});
  scheduler_->run_until_idle();
}

}  // namespace drelk_host
