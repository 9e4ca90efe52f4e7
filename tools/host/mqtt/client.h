// One device's connection to the MQTT broker. The caller only queues: a
// network thread of the client's own connects, drains the queue, keeps
// the session and reconnects with a growing wait, so nothing the caller
// does ever waits on the network.
//
// Messages go with QoS 1 (MQTT 3.1.1). The state and the availability are
// retained; the availability's last will is "offline", and a clean end
// publishes "offline" itself before it disconnects.
//
// Every attempt starts from a fresh library client: what the last one
// held goes with it, so that nothing piles up over a broker that accepts
// and drops again and again. The queue's messages it had in flight go out
// again first in the next session; the session's own (discovery and the
// availability) are sent anew anyway. Discovery is sent again whenever Home
// Assistant announces itself "online" on its status topic: it has started
// and holds nothing it was told before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "client_settings.h"
#include "control_request.h"
#include "counters.h"
#include "out_queue.h"

struct mosquitto;
struct mosquitto_message;

namespace drelk_mqtt {

class Client {
 public:
  // Runs on the network thread and must not block (nor call end()): it
  // hands the request over to the thread that owns the device, which
  // answers with publish_result(), and returns an empty text; or it
  // returns why the request is not taken, which is published at once as
  // its result. Requests are subscribed to only with
  // ClientSettings::control and a handler.
  using ControlHandler = std::function<std::string(const ControlRequest&)>;
  // One line about the connection (connected, lost, refused); never holds
  // the password. Runs on the network thread.
  using Log = std::function<void(const std::string&)>;

  // Starts the network thread. Throws MqttError when the library refuses
  // the settings (a CA file it cannot use, for one).
  Client(ClientSettings settings, Log log, ControlHandler on_control = {});
  ~Client();  // end()
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // The last completed round, retained.
  void publish_state(std::string json) {
    enqueue(Kind::state, settings_.topics.state, std::move(json), true);
  }
  // An alarm raised or cleared.
  void publish_alarm(std::string json) {
    enqueue(Kind::alarm, settings_.topics.alarm, std::move(json));
  }
  // An analog report.
  void publish_report(std::string json) {
    enqueue(Kind::report, settings_.topics.report, std::move(json));
  }
  // The device's link health, retained; dropped first with the states
  // when the queue is full, as a newer one tells more.
  void publish_health(std::string json) {
    enqueue(Kind::state, settings_.topics.health, std::move(json), true);
  }
  // The answer to a control request.
  void publish_result(std::string json) {
    enqueue(Kind::result, settings_.topics.control_result, std::move(json));
  }
  // Whether the device counts as available; published retained when it
  // changes and at every new session.
  void set_available(bool online);
  // Replaces the discovery messages and sends them at once when connected.
  void set_discovery(std::vector<Message> discovery);

  Counters counters() const;
  const DeviceTopics& topics() const { return settings_.topics; }

  // Waits until the counters satisfy `done`; false at the timeout. Blocks
  // the caller: for tests and tools, never on a rounds' thread.
  bool wait_until(const std::function<bool(const Counters&)>& done,
                  std::chrono::milliseconds timeout);
  // Waits until nothing is queued, in flight or due; false at the timeout.
  bool wait_until_sent(std::chrono::milliseconds timeout);

  // Ends cleanly: sends what is queued and "offline", then disconnects, so
  // that the broker drops the last will; waits at most the end timeout for
  // the broker. Idempotent.
  void end();

 private:
  using Clock = std::chrono::steady_clock;
  enum class Phase { down, connecting, up };
  using LibraryClient = std::unique_ptr<mosquitto, void (*)(mosquitto*)>;
  // A message handed to the library and not yet acknowledged.
  struct InFlight {
    int mid;          // the library's message ID
    bool resend;      // a queued message, sent again after a loss
    Message message;  // as handed over
  };

  void enqueue(Kind kind, const std::string& topic, std::string payload, bool retain = false);
  LibraryClient library_client();
  void run();
  void connect();
  void pump(Clock::time_point until);
  void begin_session();
  void send_waiting();
  void send(const Message& message, bool resend);
  void lost(const std::string& why);
  void settle_in_flight();
  std::string cause_of_loss(int rc, int saved_errno);
  void finish();
  bool drained() const;
  Counters snapshot() const;  // under mutex_
  bool settled() const;       // under mutex_
  bool ending() const;
  void wake();
  void say(const std::string& line);

  // Library callbacks, on the network thread.
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_publish(mosquitto*, void* self, int mid);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);
  static void on_log(mosquitto*, void* self, int level, const char* text);
  void acknowledged(int mid);
  void received(const mosquitto_message& message);
  void control(const mosquitto_message& message);
  std::optional<ControlRequest> request_of(const std::string& topic, const std::string& payload);

  class WakeFd;

  ClientSettings settings_;       // as given
  Log log_;                       // connection lines
  ControlHandler on_control_;     // control requests; empty: none
  LibraryClient mosq_;            // the library's client, a fresh one per attempt
  std::unique_ptr<WakeFd> wake_;  // ends the network thread's wait early

  // Shared with the callers, under mutex_.
  mutable std::mutex mutex_;
  std::condition_variable changed_;  // the counters or the queue changed
  OutQueue queue_;                   // waiting for the connection
  std::deque<Message> resend_;       // in flight at the last loss, sent first
  bool want_online_ = false;         // availability as the caller sets it
  bool availability_due_ = true;     // the broker has yet to get want_online_
  std::vector<Message> discovery_;   // the device's discovery messages
  bool discovery_due_ = false;       // the broker has yet to get discovery_ in this session
  bool ending_ = false;              // end() was called
  std::once_flag end_once_;          // end() runs once
  Counters counters_;                // sent, connected, in flight (the rest from queue_)

  // The network thread's own.
  Phase phase_ = Phase::down;             // connection state
  bool session_ready_ = false;            // CONNACK accepted, session not yet begun
  int refused_ = 0;                       // CONNACK refusal code of the last attempt
  unsigned failures_ = 0;                 // failed attempts in a row
  unsigned short_sessions_ = 0;           // sessions lost soon after they began, in a row
  Clock::time_point session_start_;       // when the session now up began
  Clock::time_point retry_at_;            // next attempt
  std::string last_failure_;              // last failure logged, to log an outage once
  std::string library_error_;             // last error line of the library
  std::optional<bool> published_online_;  // availability as the broker has it
  std::vector<InFlight> in_flight_;       // awaiting PUBACK, oldest first
  std::thread thread_;                    // the network thread
};

}  // namespace drelk_mqtt
