// The host program's work: load the plug-in, configure the site's devices,
// then run their polling rounds over the one line they share, issue the
// control commands and keep the trace, the caches and the histories. A run
// of one device is a site of one.
#pragma once

#include <json/value.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "device_run.h"
#include "event_loop.h"
#include "file_descriptor.h"
#include "host_options.h"
#include "link.h"
#include "link_backend.h"
#include "plugin_library.h"
#include "port_report.h"
#include "round_outputs.h"
#include "service_notify.h"
#include "site_file.h"
#include "site_reload.h"
#include "trace.h"
#include "wakeup.h"

namespace drelk_host {

// The host's own messages: whole lines, never interleaved between threads.
class Messages {
 public:
  explicit Messages(std::ostream& out) : out_(out) {}
  void line(const std::string& prefix, const std::string& text);

 private:
  // One for all: a line's own thread (a simulator's) and the outputs'
  // network threads write their lines too.
  static std::mutex mutex_;
  std::ostream& out_;
};

class Runner : public ControlQueue {
 public:
  // How one round ended.
  struct RoundResult {
    bool completed = false;  // the record was stored
    unsigned exchanges = 0;  // requests carried
    std::string why;         // why it stopped, when it did
    unsigned data_id = 0;    // whose round it was
  };

  // Sets everything up and configures the devices; throws HostError with a
  // one-line message naming the cause. `outputs` (may be null) hears of
  // every device and round and outlives the runner.
  Runner(HostOptions options, std::ostream& messages, RoundOutputs* outputs = nullptr);
  ~Runner() override;
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs the rounds; returns the exit status: 0, 1 when the trace or the
  // print was lost, 3 when rounds were asked for and none completed.
  int run();
  // Ends the run after the exchange on the line; safe in a signal handler.
  void stop() noexcept { loop_->stop(); }
  // Re-reads the site file on the loop thread; safe in a signal handler.
  void reload() noexcept { reload_.notify(); }
  // Writes the capture ring beside the trace on the loop thread; safe in a
  // signal handler.
  void write_capture_ring() noexcept { ring_request_.notify(); }
  // Runs `on_ready` on the loop whenever `fd` is readable (the program's
  // stop signals); before run() or on the loop thread.
  void watch(int fd, std::function<void()> on_ready) { loop_->watch(fd, std::move(on_ready)); }

  // Loop thread only: issued once the device's exchange on the line is over;
  // a round it is running ends there.
  void queue(unsigned data_id, ControlCommand command,
             std::function<void(const ControlOutcome&)> done) override;

  host::Trace& trace() { return *trace_; }
  const host::LinkCounters& counters() const { return backend_->counters(); }
  // The most recent rounds of all devices (at most kKeptResults), oldest first.
  const std::deque<RoundResult>& results() const { return results_; }
  // The host sides of the devices, in the site's order; for calls from
  // other threads while the rounds run (as a site host makes them).
  std::vector<host::DeviceHost*> devices();

  // A host runs for years: only the last rounds are kept for inspection.
  static constexpr std::size_t kKeptResults = 64;

 private:
  using Clock = host::EventLoop::Clock;
  using Phase = DeviceRun::Phase;

  static Site single_device_site(const HostOptions& options);
  void assign_controls();
  int open_trace();  // the trace's descriptor, -1 for none
  void open_line(int device_baud);
  std::string capture_base() const;
  std::unique_ptr<DeviceRun> prepare(const SiteDevice& entry);
  std::unique_ptr<SMDSPDevice> make_device(unsigned data_id);
  void join(DeviceRun& d, std::unique_ptr<SMDSPDevice> device);
  void tell_signal_file(DeviceRun& d);
  void start(DeviceRun& d);
  void load_cache(DeviceRun& d);
  void begin_round(DeviceRun& d);
  void end_round(DeviceRun& d);
  RoundResult round_result(DeviceRun& d);
  void round_line(DeviceRun& d, const RoundResult& result, long number, const Json::Value& link,
                  const Json::Value& health);
  void health_changed(host::DeviceHost& host, const host::Health& health);
  Json::Value health_of(DeviceRun& d);
  void next_step(DeviceRun& d);
  void round_due(DeviceRun& d);
  void issue_control(DeviceRun& d);
  void control_answered(DeviceRun& d);
  void chain_ended(DeviceRun& d);
  void leave(DeviceRun& d);
  void post(uint64_t serial, void (Runner::*step)(DeviceRun&),
            std::chrono::milliseconds delay = std::chrono::milliseconds(0));
  DeviceRun* find(uint64_t serial);
  DeviceRun* find_id(unsigned data_id);
  DeviceRun* find_host(const host::DeviceHost& host);
  bool all_finished() const;
  void end_interrupted();
  void write_end();
  void reload_site();
  void check_site(const Site& next) const;
  void rehearse(const Site& next, const SiteChanges& changes);
  Site running_site() const;
  void apply(const Site& next, const SiteChanges& changes);
  void tick();
  void watchdog();
  void line_check();
  void query(DeviceRun& d);
  void sync_store(DeviceRun& d, bool now);
  void report_side_effects(DeviceRun& d);
  void trace_failed(const std::string& why);
  void check_outputs();
  void say(const std::string& text) { messages_.line("drelk-host: ", text); }
  void say(const DeviceRun& d, const std::string& text);

  HostOptions options_;                              // as given
  Messages messages_;                                // host messages (standard error)
  RoundOutputs* outputs_;                            // may be null
  Site site_;                                        // the devices run now and how
  host::FileDescriptor trace_file_;                  // --trace, when a file
  std::unique_ptr<host::Trace> trace_;               // every call, flushed per line
  std::unique_ptr<PluginLibrary> plugin_;            // outlives the devices
  std::unique_ptr<host::RealTime> real_time_;        // the loop's clock unless one is given
  host::EventLoop::Time* time_ = nullptr;            // the loop's clock
  std::unique_ptr<host::EventLoop> loop_;            // the event loop
  std::unique_ptr<LineCapture> capture_;             // hears the line's frames; outlives it
  std::unique_ptr<host::Link> link_;                 // the Modbus line, on the loop
  std::unique_ptr<host::Line> line_;                 // its exchanges, one at a time
  std::unique_ptr<host::LinkBackend> backend_;       // serves the devices
  std::vector<std::unique_ptr<DeviceRun>> devices_;  // in the site's order
  std::deque<RoundResult> results_;                  // the last rounds, oldest first
  // Rounds ended and completed by data ID, over restarts.
  std::map<unsigned, std::pair<uint64_t, uint64_t>> counts_;
  // --control commands by data ID, queued after the device's first round.
  std::map<unsigned, std::vector<ControlCommand>> command_line_controls_;
  // Data IDs told they have no signal file.
  std::set<unsigned> signal_file_told_;
  uint64_t next_serial_ = 1;         // for the next device to join
  uint64_t rounds_ended_ = 0;        // rounds ended so far, all devices
  uint64_t rounds_completed_ = 0;    // rounds that stored their record
  std::atomic<bool> tagged_{false};  // trace lines name their device
  PortReport port_report_;           // tells of a port that cannot be opened
  ServiceNotifier notifier_;         // the service manager, if any
  bool started_ = false;             // every device has started
  bool ready_told_ = false;          // READY went to the manager
  std::optional<bool> line_up_;      // the port's state as last told
  host::Wakeup reload_;              // readable when a reload is asked for
  host::Wakeup ring_request_;        // readable when the capture ring is to be written
  bool trace_lost_ = false;          // a trace line could not be written
  bool output_lost_ = false;         // an output the run needs could not be written
};

}  // namespace drelk_host
