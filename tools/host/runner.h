// The host program's work: load the plug-in, configure its device, then run
// polling rounds over the line, issue the control commands and keep the
// trace, the cache and the history.
#pragma once

#include <json/value.h>

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "alarm_book.h"
#include "device_host.h"
#include "device_watch.h"
#include "event_loop.h"
#include "file_descriptor.h"
#include "host_options.h"
#include "link.h"
#include "link_backend.h"
#include "plugin_library.h"
#include "port_report.h"
#include "record_sink.h"
#include "record_store.h"
#include "round_outputs.h"
#include "trace.h"

namespace drelk_host {

// The host's own messages: whole lines, never interleaved between threads.
class Messages {
 public:
  explicit Messages(std::ostream& out) : out_(out) {}
  void line(const std::string& prefix, const std::string& text);

 private:
  // One for all: the outputs' network threads write their lines too.
  static std::mutex mutex_;
  std::ostream& out_;
};

class Runner {
 public:
  // How one round ended.
  struct RoundResult {
    bool completed = false;  // the record was stored
    unsigned exchanges = 0;  // requests carried
    std::string why;         // why it stopped, when it did
  };

  // Sets everything up and configures the device; throws HostError with a
  // one-line message naming the cause. `outputs` (none when null) are told
  // of the device and its rounds and outlive the runner.
  Runner(HostOptions options, std::ostream& messages, RoundOutputs* outputs = nullptr);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Runs the rounds; returns the exit status: 0, 1 when the trace was lost,
  // 3 when rounds were asked for and none completed.
  int run();
  // Ends the run after the exchange on the line; safe in a signal handler.
  void stop() noexcept { loop_->stop(); }

  host::Trace& trace() { return *trace_; }
  const host::LinkCounters& counters() const { return backend_->counters(); }
  // The most recent rounds (at most kKeptResults), oldest first.
  const std::deque<RoundResult>& results() const { return results_; }

  // A host runs for years: only the last rounds are kept for inspection.
  static constexpr std::size_t kKeptResults = 64;

 private:
  int open_trace();  // the trace's descriptor, -1 for none
  void open_line(int device_baud);
  void configure();
  void load_cache();
  void run_round(long number);
  void run_controls();
  ControlOutcome run_control(const ControlCommand& command);
  void run_queued_controls();
  void arm_tick();
  void settle();
  void query();
  void pause(double seconds);
  void report_round_side_effects();
  void trace_failed(const std::string& why);
  void say(const std::string& text) { messages_.line("drelk-host: ", text); }

  HostOptions options_;                         // as given
  Messages messages_;                           // host messages (standard error)
  Json::Value settings_;                        // the settings document
  host::FileDescriptor trace_file_;             // --trace, when a file
  std::unique_ptr<host::Trace> trace_;          // every call, flushed per line
  std::unique_ptr<host::RecordStore> store_;    // cache and history
  std::optional<std::string> cached_;           // the cache as found at start
  std::unique_ptr<PluginLibrary> plugin_;       // outlives the device
  std::unique_ptr<host::Link> link_;            // the Modbus line
  std::unique_ptr<host::RealTime> time_;        // the loop's clock
  std::unique_ptr<host::EventLoop> loop_;       // the event loop
  std::unique_ptr<host::LinkBackend> backend_;  // serves the device
  DeviceWatch watch_;                           // what the device did
  std::unique_ptr<host::AlarmBook> alarms_;     // the host's alarm bookkeeping
  std::unique_ptr<host::RecordSink> records_;   // records into the store
  std::unique_ptr<host::DeviceHost> host_;      // the device and its trace
  std::deque<RoundResult> results_;             // the last rounds, oldest first
  uint64_t rounds_ended_ = 0;                   // rounds ended so far
  uint64_t rounds_completed_ = 0;               // rounds that stored their record
  PortReport port_report_;                      // tells of a port that cannot be opened
  bool trace_lost_ = false;                     // a trace line could not be written

  // Controls the outputs queue (MQTT requests), issued between rounds.
  class QueuedControls : public ControlQueue {
   public:
    struct Entry {
      ControlCommand command;
      std::function<void(const ControlOutcome&)> done;
    };
    void queue(unsigned, ControlCommand command,
               std::function<void(const ControlOutcome&)> done) override {
      entries.push_back({std::move(command), std::move(done)});
    }
    std::deque<Entry> entries;  // oldest first
  };
  RoundOutputs* outputs_ = nullptr;  // the console and MQTT; none when null
  QueuedControls queued_;            // what the outputs asked for
};

}  // namespace drelk_host
