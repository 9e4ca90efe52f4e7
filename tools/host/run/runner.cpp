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
#include "file_aliases.h"
#include "output_file.h"
#include "settings_file.h"
#include "signal_file_check.h"
#include "system.h"
#include "wire_link.h"

namespace drelk_host {

namespace {

using Clock = host::EventLoop::Clock;

std::string seconds_text(Clock::duration d) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(2) << std::chrono::duration<double>(d).count() << " s";
  return out.str();
}

// "online, 0 failed exchanges", "offline, 7 failed exchanges (timeout 7)".
std::string health_text(const host::Health& health) {
  const auto& total = health.total();
  std::string text = std::string(host::state_name(health.state())) + ", " +
                     std::to_string(total.failures()) + " failed exchanges";
  std::string kinds;
  for (const auto& [name, n] : total.failed) {
    kinds += (kinds.empty() ? "" : ", ") + name + " " + std::to_string(n);
  }
  return kinds.empty() ? text : text + " (" + kinds + ")";
}

std::chrono::milliseconds millis(double seconds) {
  return std::chrono::milliseconds(std::lround(seconds * 1000));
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
    : options_(std::move(options)),
      messages_(messages),
      outputs_(outputs),
      site_(options_.site ? *options_.site : single_device_site(options_)) {
  assign_controls();
  tagged_ = site_.devices.size() > 1;
  trace_ = std::make_unique<host::Trace>(options_.keep_trace, open_trace());
  trace_->on_failure([this](const std::string& why) { trace_failed(why); });
  // The stores' syncs follow the loop's clock; a simulated field gives its own.
  if (options_.time) {
    time_ = options_.time;
  } else {
    real_time_ = std::make_unique<host::RealTime>();
    time_ = real_time_.get();
  }
  for (const auto& entry : site_.devices) devices_.push_back(prepare(entry));

  plugin_ = std::make_unique<PluginLibrary>(options_.plugin.empty() ? default_plugin_path()
                                                                    : options_.plugin);
  // Owned here until each device's host side takes it.
  std::vector<std::unique_ptr<SMDSPDevice>> made;
  for (const auto& d : devices_) made.push_back(make_device(d->data_id()));
  loop_ = std::make_unique<host::EventLoop>(*time_);
  open_line(made.front()->baudRate_);
  line_ = std::make_unique<host::Line>(*link_, *loop_);
  backend_ = std::make_unique<host::LinkBackend>(
      *line_, *loop_, options_.delay_scale,
      health_settings(site_.health, site_.interval_s, options_.response_timeout_ms));
  backend_->on_health_changed(
      [this](host::DeviceHost& h, const host::Health& health) { health_changed(h, health); });
  backend_->pauses_hold_line(site_.pause_scope == PauseScope::line);
  for (std::size_t i = 0; i < devices_.size(); ++i) join(*devices_[i], std::move(made[i]));
}

Runner::~Runner() = default;

Site Runner::single_device_site(const HostOptions& o) {
  Site site;
  SiteDevice d;
  d.data_id = o.data_id;
  d.settings = read_settings(o.settings, o.max_settings_bytes);
  std::map<std::string, SMDVDevice::BAOSetting> scratch;
  const auto problems = read_ao_settings(d.settings, scratch);
  if (!problems.empty()) {
    std::string all;
    for (const auto& p : problems) all += (all.empty() ? "" : "; ") + p;
    throw HostError("settings " + o.settings + ": " + all);
  }
  d.cache = o.cache;
  d.history = o.history;
  site.line.slave = o.slave;
  site.interval_s = o.interval_s;
  site.health = o.health;
  site.devices.push_back(std::move(d));
  return site;
}

// A control without DATA_ID/ is for the only device there is.
void Runner::assign_controls() {
  for (const auto& c : options_.controls) {
    if (!c.device && site_.devices.size() != 1) {
      throw HostError("--control \"" + c.text +
                      "\": name its device as DATA_ID/CODE, the site has " +
                      std::to_string(site_.devices.size()) + " devices");
    }
    const unsigned id = c.device.value_or(site_.devices.front().data_id);
    const bool known = std::any_of(site_.devices.begin(), site_.devices.end(),
                                   [id](const SiteDevice& d) { return d.data_id == id; });
    if (!known) {
      throw HostError("--control \"" + c.text + "\": no device has data ID " + std::to_string(id));
    }
    command_line_controls_[id].push_back(c);
  }
}

int Runner::open_trace() {
  if (options_.trace.empty()) return -1;
  if (options_.trace == "-") return options_.standard_output;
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

std::string Runner::capture_base() const {
  // The ring goes beside the trace, where whoever looks at a site looks.
  if (!options_.trace.empty() && options_.trace != "-") return options_.trace;
  if (!options_.capture.file.empty()) return options_.capture.file;
  return "drelk-host";
}

void Runner::open_line(int device_baud) {
  if (!options_.line) throw HostError("no line to run on");
  LineFactory::Context context;
  context.loop = loop_.get();
  context.link = link_options(options_.drive, options_.response_timeout_ms);
  // The port's reopens back off on the loop's clock, as everything else does.
  context.link.now = [time = time_] { return time->now(); };
  // A port is reopened at least as often as an offline device is asked:
  // the units behind a gateway that came back are asked within their
  // back-off cap.
  context.link.reopen_max = std::chrono::milliseconds(
      std::llround(std::min(site_.health.reopen_max_s, site_.health.backoff_max_s) * 1000));
  capture_ = std::make_unique<LineCapture>(
      options_.rtu ? host::CaptureKind::rtu : host::CaptureKind::tcp, options_.capture,
      capture_base(), [this](const std::string& line) { say(line); });
  context.link.tap = capture_.get();
  context.device_baud = device_baud;
  context.log = [this](const std::string& line) { messages_.line("drelk-sim: ", line); };
  link_ = options_.line->make(context);
  // A port that will not take the RS-485 mode asked for would run the line
  // wrong: the start stops here, before any device is polled.
  if (options_.drive.rs485) {
    link_->open();
    if (const auto why = link_->refusal(); !why.empty()) throw HostError(why);
  }
  link_->set_notice([this](const std::string& line) { say(line); });
  say("line " + link_->describe(site_.line.slave));
}

std::unique_ptr<DeviceRun> Runner::prepare(const SiteDevice& entry) {
  return std::make_unique<DeviceRun>(
      entry, next_serial_++, *trace_, [this] { return tagged_.load(); },
      std::chrono::seconds(options_.history_sync_s), *time_);
}

std::unique_ptr<SMDSPDevice> Runner::make_device(unsigned data_id) {
  std::unique_ptr<SMDSPDevice> device(plugin_->create());
  check_signal_file(data_id, device->DeviceType(), options_.max_settings_bytes);
  return device;
}

void Runner::join(DeviceRun& d, std::unique_ptr<SMDSPDevice> device) {
  d.attach(std::move(device), *backend_, slave_of(site_, d.entry()));
  backend_->time(d.host(), d.entry().response_timeout_ms.value_or(0),
                 d.entry().turnaround_ms.value_or(0));
  const uint64_t serial = d.serial();
  d.watch().on_ended([this, serial] { post(serial, &Runner::chain_ended); });
  // The port's state is known after each exchange: the manager hears READY
  // at the first one that finds it usable, not at the end of a round.
  d.watch().on_exchange([this] { line_check(); });
  d.configure();
  tell_signal_file(d);
  if (outputs_) {
    outputs_->device_slave(d.data_id(), slave_of(site_, d.entry()));
    outputs_->add_device(d.data_id(), d.host(), *this);
  }
}

// Told once a run for each data ID, however often its device restarts.
void Runner::tell_signal_file(DeviceRun& d) {
  const std::string missing =
      missing_signal_file(d.data_id(), d.host().device().DeviceType(), d.entry().settings);
  if (missing.empty() || !signal_file_told_.insert(d.data_id()).second) return;
  say(d, missing);
}

void Runner::trace_failed(const std::string& why) {
  say("trace " + options_.trace + ": " + why);
  trace_lost_ = true;
  // A run whose trace is lost ends after the exchange on the line.
  if (loop_) loop_->stop();
}

// An output lost is told once, when it is found, and ends the run after
// the exchange on the line, as a lost trace does.
void Runner::check_outputs() {
  if (!outputs_ || output_lost_) return;
  const std::string why = outputs_->lost();
  if (why.empty()) return;
  say(why);
  output_lost_ = true;
  loop_->stop();
}

void Runner::say(const DeviceRun& d, const std::string& text) {
  say(tagged_ ? "device " + std::to_string(d.data_id()) + ": " + text : text);
}

std::vector<host::DeviceHost*> Runner::devices() {
  std::vector<host::DeviceHost*> all;
  for (auto& d : devices_) all.push_back(&d->host());
  return all;
}

int Runner::run() {
  if (trace_lost_) loop_->stop();  // lost while the devices were configured
  if (!options_.site_file.empty()) {
    loop_->watch(reload_.fd(), [this] {
      reload_.drain();
      reload_site();
    });
  }
  loop_->watch(ring_request_.fd(), [this] {
    ring_request_.drain();
    capture_->write_ring();
  });
  for (std::size_t i = 0; i < devices_.size(); ++i) start(*devices_[i]);
  started_ = true;
  line_check();
  tick();
  watchdog();
  loop_->run_until([this] { return all_finished(); });
  const bool stopped = loop_->stopping();
  if (stopped) end_interrupted();
  for (auto& d : devices_) sync_store(*d, true);
  if (stopped && !trace_lost_ && !output_lost_) notifier_.stopping();
  write_end();
  if (trace_lost_ || output_lost_) return 1;
  // Rounds were asked for and none gave a record: the line or the
  // controller is not there as configured.
  return options_.rounds > 0 && rounds_completed_ == 0 ? 3 : 0;
}

void Runner::start(DeviceRun& d) {
  if (!d.store().notes().empty()) say(d, d.store().notes());
  load_cache(d);
  if (options_.query) query(d);
  d.finished = options_.rounds == 0;  // no round asked for: the device only starts
  if (!loop_->stopping() && !d.finished) begin_round(d);
}

void Runner::load_cache(DeviceRun& d) {
  if (!d.cached()) return;
  const std::string& cached = *d.cached();
  const std::string& file = d.entry().cache;
  const auto& system = host::System::real();
  std::tm now{};
  system.localtime(system.time(), now);
  const CacheVerdict verdict = judge_cache(cached, d.data_id(), now);
  if (!verdict.hand_over) {
    say(d, "cache " + file + " " + verdict.refusal + ": starting without it");
    return;
  }
  try {
    if (d.host().load_from_cache(cached)) {
      // The device stamps it with the load time, as a completed round.
      say(d, verdict.stamp.empty()
                 ? "cache " + file + " loaded"
                 : "cache: record of " + verdict.stamp + " reloaded, " + verdict.age);
    } else {
      say(d, "cache " + file + " not taken by the plug-in (" + std::to_string(cached.size()) +
                 " bytes)");
    }
  } catch (const std::exception& e) {
    say(d, "LoadFromCache failed: " + std::string(e.what()));
  }
  report_side_effects(d);
}

void Runner::begin_round(DeviceRun& d) {
  d.phase = Phase::round;
  d.round_due = false;
  ++d.round;
  d.watch().begin();
  d.round_start = time_->now();
  d.round_error.clear();
  d.interrupted = false;
  try {
    d.host().refresh_status();
  } catch (const std::exception& e) {
    d.round_error = "RefreshStatus failed: " + std::string(e.what());
  }
  // A round that sent nothing has ended already.
  if (!backend_->busy(d.host().device())) post(d.serial(), &Runner::end_round);
}

void Runner::chain_ended(DeviceRun& d) {
  if (d.phase == Phase::round) {
    end_round(d);
  } else if (d.phase == Phase::control) {
    control_answered(d);
  }
}

// The one place where a device's round ends.
void Runner::end_round(DeviceRun& d) {
  if (d.phase != Phase::round) return;
  const long number = d.round;
  RoundResult result = round_result(d);
  report_side_effects(d);
  const Json::Value link = backend_->counters().to_json();  // the trace's: the whole line
  ++rounds_ended_;
  auto& counts = counts_[d.data_id()];
  ++counts.first;
  if (result.completed) {
    ++rounds_completed_;
    ++counts.second;
    d.last_completed = number;
    d.completed_at = time_->now();
  }
  Json::Value health = health_of(d);
  health["round_s"] = std::chrono::duration<double>(time_->now() - d.round_start).count();
  if (!result.completed) health["round_stopped"] = result.why;
  round_line(d, result, number, link, health);
  // The outputs show a device's own exchanges: the units of one controller
  // share its slave address, so the line's counters are every unit's.
  if (outputs_) {
    outputs_->device_health(d.data_id(), health);
    outputs_->device_counts(d.data_id(), {slave_of(site_, d.entry()), counts.first, counts.second});
    outputs_->round_ended(d.data_id(), result.completed,
                          backend_->counters(d.host().device()).to_json());
  }
  check_outputs();
  // Its failures are counted per round; an offline device backs off.
  host::Health& judged = backend_->health(d.host().device());
  judged.round_ended();
  const auto next_round = judged.next_round_delay(millis(site_.interval_s));
  results_.push_back(std::move(result));
  if (results_.size() > kKeptResults) results_.pop_front();
  d.phase = Phase::idle;
  if (options_.query) query(d);
  line_check();
  if (loop_->stopping()) return;
  if (number == 1) {
    for (const auto& c : d.entry().controls) d.controls.push_back({c, {}});
    auto given = command_line_controls_.find(d.data_id());
    if (given != command_line_controls_.end()) {
      for (const auto& c : given->second) d.controls.push_back({c, {}});
      command_line_controls_.erase(given);
    }
  }
  if (options_.rounds >= 0 && number >= options_.rounds) {
    d.finished = true;
  } else {
    post(d.serial(), &Runner::round_due, next_round);
  }
  next_step(d);
}

Runner::RoundResult Runner::round_result(DeviceRun& d) {
  const DeviceWatch::Chain& chain = d.watch().chain();
  const long number = d.round;
  std::string why = d.round_error;
  RoundResult result;
  result.data_id = d.data_id();
  result.exchanges = static_cast<unsigned>(chain.exchanges.size());
  result.completed = chain.published;
  const host::Exchange* port_failed = nullptr;  // the port stopped the round
  if (!chain.device_error.empty()) {
    why = "the plug-in failed: " + chain.device_error;
  } else if (why.empty() && !result.completed) {
    if (loop_->stopping()) {
      why = "interrupted";
    } else if (d.interrupted) {
      why = "interrupted for a control";
    } else if (!chain.exchanges.empty() && !chain.exchanges.back().outcome.ok()) {
      const auto& last = chain.exchanges.back();
      why = host::describe(last.request) + ": " + last.outcome.detail;
      if (last.outcome.failure == host::Failure::port) port_failed = &last;
    } else {
      why = "the chain ended without a record";
    }
  }
  if (!port_failed) port_report_.reached();
  if (result.completed && why.empty()) {
    say(d, "round " + std::to_string(number) + " completed in " +
               seconds_text(time_->now() - d.round_start) + " (" +
               std::to_string(result.exchanges) + " exchanges)");
  } else if (port_failed) {
    result.why = why;
    const auto text = port_report_.stopped(number, host::describe(port_failed->request),
                                           port_failed->outcome.detail, time_->now());
    if (!text.empty()) say(d, text);
  } else {
    result.why = why;
    say(d, "round " + std::to_string(number) +
               (result.completed ? " completed, but " : " stopped: ") + why);
  }
  return result;
}

void Runner::round_line(DeviceRun& d, const RoundResult& result, long number,
                        const Json::Value& link, const Json::Value& health) {
  Json::Value line(Json::objectValue);
  line["host"] = "round";
  line["round"] = static_cast<Json::Int64>(number);
  line["completed"] = result.completed;
  line["exchanges"] = result.exchanges;
  if (!result.why.empty()) line["why"] = result.why;
  line["link"] = link;
  line["health"] = health;
  // What the outputs sent, hold and dropped so far, beside the line's
  // counters: a broker away for hours shows in every round, not only at the end.
  if (outputs_) {
    const Json::Value summary = outputs_->summary();
    if (summary.isObject()) line["outputs"] = summary;
  }
  d.trace().write(line);
}

// The device's health, with the age of its last completed round.
Json::Value Runner::health_of(DeviceRun& d) {
  const auto now = time_->now();
  Json::Value health = backend_->health(d.host().device()).to_json(now);
  if (d.last_completed > 0) {
    health["last_round_s"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - d.completed_at).count() /
        1000.0;
  }
  return health;
}

// Told once per change, on standard error and in the device's trace.
void Runner::health_changed(host::DeviceHost& h, const host::Health& health) {
  DeviceRun* d = find_host(h);
  if (!d) return;
  say(*d, std::string("link ") + host::state_name(health.state()) + ": " + health.why());
  Json::Value line(Json::objectValue);
  line["host"] = "health";
  line["state"] = host::state_name(health.state());
  line["why"] = health.why();
  d->trace().write(line);
  if (outputs_) outputs_->device_health(d->data_id(), health.to_json(time_->now()));
}

// What an idle device does next: leave, issue a control, or begin the
// round whose time has come.
void Runner::next_step(DeviceRun& d) {
  if (d.phase != Phase::idle || loop_->stopping()) return;
  if (d.leaving) return leave(d);
  if (!d.controls.empty()) return issue_control(d);
  if (d.round_due && !d.finished) begin_round(d);
}

void Runner::round_due(DeviceRun& d) {
  d.round_due = true;
  next_step(d);
}

void Runner::issue_control(DeviceRun& d) {
  d.control = std::move(d.controls.front());
  d.controls.pop_front();
  d.outcome = {};
  const ControlCommand& c = d.control.command;
  std::vector<unsigned char> out(static_cast<std::size_t>(std::max(c.out_len, 0)));
  int out_len_ret = 0;
  const std::string name = "control " + std::to_string(c.code);
  // Its write goes ahead of every other device's requests.
  backend_->put_first(d.host().device(), true);
  try {
    d.outcome.ret = d.host().io_control(c.code, c.input.data(), static_cast<int>(c.input.size()),
                                        out.data(), c.out_len, out_len_ret);
  } catch (const std::exception& e) {
    backend_->put_first(d.host().device(), false);
    say(d, name + " failed: " + e.what());
    d.outcome.error = e.what();
    if (d.control.done) d.control.done(d.outcome);
    return next_step(d);
  }
  say(d, name + " " + control_result_text(d.outcome.ret, out, out_len_ret));
  out.resize(std::min(out.size(), static_cast<std::size_t>(std::max(out_len_ret, 0))));
  d.outcome.out = std::move(out);
  if (!backend_->busy(d.host().device())) {
    backend_->put_first(d.host().device(), false);
    if (d.control.done) d.control.done(d.outcome);
    return next_step(d);
  }
  // Its write goes out now; the device's next step waits for the answer.
  d.phase = Phase::control;
  d.watch().begin();
}

void Runner::control_answered(DeviceRun& d) {
  const std::string name = "control " + std::to_string(d.control.command.code);
  const auto& chain = d.watch().chain();
  bool answered = !chain.exchanges.empty();
  for (const auto& e : chain.exchanges) {
    say(d, name + ": " + host::describe(e.request) +
               (e.outcome.ok() ? " answered" : " failed: " + e.outcome.detail));
    answered = answered && e.outcome.ok();
  }
  if (!chain.device_error.empty()) {
    say(d, name + ": the plug-in failed: " + chain.device_error);
    d.outcome.error = chain.device_error;
  }
  d.outcome.answered = answered;
  backend_->put_first(d.host().device(), false);
  d.phase = Phase::idle;
  if (d.control.done) d.control.done(d.outcome);
  next_step(d);
}

void Runner::queue(unsigned data_id, ControlCommand command,
                   std::function<void(const ControlOutcome&)> done) {
  DeviceRun* d = find_id(data_id);
  if (!d || d->leaving) {
    ControlOutcome outcome;
    outcome.error = "no device has data ID " + std::to_string(data_id);
    if (done) done(outcome);
    return;
  }
  d->controls.push_back({std::move(command), std::move(done)});
  if (d->phase == Phase::round) {
    // The control does not wait for the rest of the round: the round ends
    // after its exchange on the line, and the device starts anew afterwards,
    // as it does after any control.
    d->interrupted = true;
    backend_->cancel(d->host().device());
  }
  next_step(*d);
}

// The device goes; when it is restarted, a new one of its data ID takes its
// place in the site's order.
void Runner::leave(DeviceRun& d) {
  if (outputs_) outputs_->remove_device(d.data_id());
  sync_store(d, true);
  d.detach(*backend_);
  std::optional<SiteDevice> restart = std::move(d.restart);
  const unsigned id = d.data_id();
  auto at = std::find_if(devices_.begin(), devices_.end(),
                         [&d](const std::unique_ptr<DeviceRun>& p) { return p.get() == &d; });
  const auto index = at - devices_.begin();
  devices_.erase(at);
  if (!restart) {
    say("device " + std::to_string(id) + " ended");
    return;
  }
  try {
    auto fresh = prepare(*restart);
    join(*fresh, make_device(id));
    devices_.insert(devices_.begin() + index, std::move(fresh));
    say("device " + std::to_string(id) + " restarted");
    start(*devices_[static_cast<std::size_t>(index)]);
  } catch (const std::exception& e) {
    say("device " + std::to_string(id) + " not restarted: " + e.what());
  }
}

void Runner::post(uint64_t serial, void (Runner::*step)(DeviceRun&),
                  std::chrono::milliseconds delay) {
  loop_->after(delay, [this, serial, step] {
    // A device that has left since is not there to be moved on.
    if (DeviceRun* d = find(serial)) (this->*step)(*d);
  });
}

DeviceRun* Runner::find(uint64_t serial) {
  for (auto& d : devices_) {
    if (d->serial() == serial) return d.get();
  }
  return nullptr;
}

DeviceRun* Runner::find_host(const host::DeviceHost& h) {
  for (auto& d : devices_) {
    if (&d->host() == &h) return d.get();
  }
  return nullptr;
}

DeviceRun* Runner::find_id(unsigned data_id) {
  for (auto& d : devices_) {
    if (d->data_id() == data_id) return d.get();
  }
  return nullptr;
}

bool Runner::all_finished() const {
  return std::all_of(devices_.begin(), devices_.end(), [](const std::unique_ptr<DeviceRun>& d) {
    return d->finished && d->phase == Phase::idle && d->controls.empty();
  });
}

// At a stop the exchange on the line is waited for and handed to its
// device, and what was running ends with it.
void Runner::end_interrupted() {
  backend_->finish();
  for (auto& d : devices_) {
    if (d->phase == Phase::round) {
      end_round(*d);
    } else if (d->phase == Phase::control) {
      control_answered(*d);
    }
  }
}

void Runner::write_end() {
  say("link: " + backend_->counters().summary());
  Json::Value end(Json::objectValue);
  end["host"] = "end";
  end["rounds"] = static_cast<Json::UInt64>(rounds_ended_);
  end["link"] = backend_->counters().to_json();
  if (tagged_) {
    Json::Value all(Json::arrayValue);
    for (const auto& [id, counts] : counts_) {
      Json::Value one(Json::objectValue);
      one["data_id"] = id;
      one["rounds"] = static_cast<Json::UInt64>(counts.first);
      one["completed"] = static_cast<Json::UInt64>(counts.second);
      std::string state;  // of a device still there
      if (DeviceRun* d = find_id(id)) {
        one["health"] = health_of(*d);
        state = ", link " + health_text(backend_->health(d->host().device()));
      }
      say("device " + std::to_string(id) + ": " + std::to_string(counts.first) + " rounds, " +
          std::to_string(counts.second) + " completed" + state);
      all.append(one);
    }
    end["devices"] = all;
  } else if (!devices_.empty()) {
    say("link of the device: " + health_text(backend_->health(devices_.front()->host().device())));
    end["health"] = health_of(*devices_.front());
  }
  if (outputs_) {
    outputs_->end();
    const Json::Value summary = outputs_->summary();
    if (summary.isObject()) {
      for (const auto& name : summary.getMemberNames()) {
        say(name + ": " + host::compact(summary[name]));
      }
      end["outputs"] = summary;
    }
  }
  trace_->write(end);
}

// Reads the file as it stands: SIGHUPs that came while the last reload ran
// are one reload. A file the running site cannot take changes nothing.
void Runner::reload_site() {
  Site next;
  SiteChanges changes;
  try {
    auto loaded =
        load_site(options_.site_file, read_site_text, default_site_syntax(), options_.state_dir);
    for (const auto& warning : loaded.warnings) say(options_.site_file + ": " + warning);
    next = std::move(loaded.site);
    if (options_.site_overrides) options_.site_overrides(next);
    check_site(next);
    changes = site_changes(running_site(), next);
    rehearse(next, changes);
  } catch (const std::exception& e) {
    say("site not reloaded, the running site kept: " + std::string(e.what()));
    return;
  }
  say("site " + options_.site_file + " reloaded");
  apply(next, changes);
}

// What the start checks of a site's line and files, against the line the
// run has.
void Runner::check_site(const Site& next) const {
  if (options_.rtu) {
    if (const auto problem = rtu_slave_problem(next); !problem.empty()) throw HostError(problem);
  }
  std::vector<NamedFile> files = {
      {"--trace", options_.trace == "-" ? "/dev/stdout" : options_.trace}};
  const auto own = site_files(options_.site_file, next);
  files.insert(files.end(), own.begin(), own.end());
  if (const auto aliased = same_file_named(files); !aliased.empty()) throw HostError(aliased);
}

// Every device to be made anew is made once on trial, its files opened and
// its settings taken, while the one it replaces still runs.
void Runner::rehearse(const Site& next, const SiteChanges& changes) {
  std::vector<unsigned> made = changes.restart;
  made.insert(made.end(), changes.add.begin(), changes.add.end());
  for (unsigned id : made) {
    const auto entry = std::find_if(next.devices.begin(), next.devices.end(),
                                    [id](const SiteDevice& d) { return d.data_id == id; });
    try {
      DeviceRun::rehearse(*entry, make_device(id), *backend_);
    } catch (const std::exception& e) {
      throw HostError("device " + std::to_string(id) + ": " + e.what());
    }
  }
}

// The site as the devices are headed for it: a device that leaves counts
// with the entry it restarts from, or not at all.
Site Runner::running_site() const {
  Site running = site_;
  running.devices.clear();
  for (const auto& d : devices_) {
    if (d->leaving && !d->restart) continue;
    running.devices.push_back(d->leaving ? *d->restart : d->entry());
  }
  return running;
}

// One device per data ID at any time: one still leaving is not joined by
// another of its ID, it takes the newest entry to restart from, or none.
void Runner::apply(const Site& next, const SiteChanges& changes) {
  if (changes.line_changed) say("the line's settings take effect at the next start");
  if (changes.outputs_changed)
    say("the site's name and MQTT settings take effect at the next start");
  site_ = next;
  tagged_ = tagged_ || site_.devices.size() > 1;
  backend_->pauses_hold_line(site_.pause_scope == PauseScope::line);
  const auto entry = [this](unsigned id) {
    return *std::find_if(site_.devices.begin(), site_.devices.end(),
                         [id](const SiteDevice& d) { return d.data_id == id; });
  };
  std::vector<unsigned> moved;  // those told to leave, or to restart otherwise
  for (unsigned id : changes.end) {
    if (DeviceRun* d = find_id(id)) {
      d->leaving = true;
      d->restart.reset();
      moved.push_back(id);
    }
  }
  for (unsigned id : changes.restart) {
    if (DeviceRun* d = find_id(id)) {
      d->leaving = true;
      d->restart = entry(id);
      moved.push_back(id);
    }
  }
  for (unsigned id : changes.add) {
    if (DeviceRun* d = find_id(id)) {
      d->restart = entry(id);  // it comes back once its last chain is over
      continue;
    }
    try {
      auto fresh = prepare(entry(id));
      join(*fresh, make_device(id));
      devices_.push_back(std::move(fresh));
      say("device " + std::to_string(id) + " added");
      start(*devices_.back());
    } catch (const std::exception& e) {
      say("device " + std::to_string(id) + " not added: " + e.what());
    }
  }
  // Those that wait between rounds go now; the others at their chain's end.
  for (unsigned id : moved) {
    if (DeviceRun* d = find_id(id)) next_step(*d);
  }
}

void Runner::tick() {
  backend_->check_health(time_->now());
  if (outputs_) outputs_->tick(time_->now());
  if (capture_) capture_->flush();
  check_outputs();
  for (auto& d : devices_) sync_store(*d, false);
  line_check();
  if (notifier_.managed()) {
    std::vector<DeviceRound> rounds;
    for (const auto& d : devices_)
      rounds.push_back({d->data_id(), d->last_completed, d->completed_at,
                        host::state_name(backend_->health(d->host().device()).state())});
    notifier_.status(rounds_status(rounds, time_->now()));
  }
  loop_->after(std::chrono::seconds(1), [this] { tick(); });
}

// The ping comes from the rounds' loop itself: a loop that is stuck stops it.
void Runner::watchdog() {
  const auto every = notifier_.watchdog_interval();
  if (every.count() <= 0) return;
  notifier_.watchdog();
  loop_->after(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(every),
                        std::chrono::milliseconds(1)),
               [this] { watchdog(); });
}

// Tells the outputs when the port opens or closes, and the manager once the
// start is complete.
void Runner::line_check() {
  const bool up = backend_->port_usable();
  if (!line_up_ || *line_up_ != up) {
    line_up_ = up;
    if (outputs_) outputs_->line_state(up);
  }
  if (up && started_ && !ready_told_) {
    ready_told_ = true;
    notifier_.ready();
  }
}

// What its store holds back reaches the storage once its window has
// passed, or `now`; a failure is told as a failed store is.
void Runner::sync_store(DeviceRun& d, bool now) {
  const std::string failed = now ? d.store().sync() : d.store().sync_due(time_->now());
  if (!failed.empty()) say(d, failed);
}

void Runner::report_side_effects(DeviceRun& d) {
  for (const auto& note : d.watch().notes()) say(d, note);
  d.watch().clear_notes();
}

void Runner::query(DeviceRun& d) {
  say(d, "query: " + d.host().get_value(0, ""));
}

}  // namespace drelk_host
