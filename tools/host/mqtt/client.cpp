/*
 * Keeps a session with the broker from a network thread of its own and publishes at QoS 1 across
 * reconnects. Callers change shared state under mutex_ and write to an eventfd; the thread wakes,
 * connects, publishes and reads. A queued message moves to the in-flight list and leaves it when
 * the broker acknowledges it, or goes back to be sent first when the connection is lost. The
 * library's callbacks run on that same thread, so phase_ and in_flight_ need no lock.
 */
#include "client.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "availability.h"
#include "mqtt_error.h"

namespace drelk_mqtt {

namespace {

using namespace std::chrono_literals;

// Messages handed to the library and not yet acknowledged, at most; the
// library's own window toward the broker has the same size.
constexpr std::size_t kWindow = 20;
// At least once: the publish callback reports the broker's acknowledgement, and a message sent
// again after a loss can arrive twice.
constexpr int kQos = 1;

void library_init() {
  static std::once_flag once;
  std::call_once(once, [] { mosquitto_lib_init(); });
}

// A refused CONNACK in words.
std::string refusal(int code) {
  switch (code) {
    case 1:
      return "refused: unacceptable protocol version";
    case 2:
      return "refused: client ID rejected";
    case 3:
      return "refused: broker unavailable";
    case 4:
      return "refused: bad user name or password";
    case 5:
      return "refused: not authorised";
  }
  return "refused with code " + std::to_string(code);
}

std::string describe(int rc, int saved_errno) {
  switch (rc) {
    case MOSQ_ERR_ERRNO:
      // The library reads an end of stream within a packet as an error
      // without setting errno, which was cleared before the read.
      if (saved_errno == 0) return "the broker closed the connection within a packet";
      return std::strerror(saved_errno);
    case MOSQ_ERR_EAI:
      return "the host name does not resolve";
    case MOSQ_ERR_CONN_LOST:
      return "the connection was lost";
    case MOSQ_ERR_KEEPALIVE:
      return "no answer within the keepalive";
    case MOSQ_ERR_NO_CONN:
      return "the connection was closed";
    case MOSQ_ERR_TLS:
      return "TLS failed";
  }
  return mosquitto_strerror(rc);
}

// "250 ms", "2.5 s".
std::string in_words(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms < 1000) return std::to_string(ms) + " ms";
  // Tenths are cut, not rounded: 1999 ms gives "1.9 s" and 30000 ms gives "30.0 s".
  return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

int milliseconds_until(std::chrono::steady_clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      until - std::chrono::steady_clock::now());
  // A moment already past gives 0, since poll() takes a negative timeout as no limit at all.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

}  // namespace

// An eventfd that callers write to so that the network thread's poll()
// returns early.
class Client::WakeFd {
 public:
  WakeFd() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  ~WakeFd() { ::close(fd_); }
  WakeFd(const WakeFd&) = delete;
  WakeFd& operator=(const WakeFd&) = delete;

  int fd() const { return fd_; }
  void notify() noexcept {
    // The write adds to a counter that stays readable until it is drained, so a wake sent just
    // before poll() starts is not lost.
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }
  void drain() noexcept {
    // One read takes the whole count and resets it to 0, so several notifies in a row cost one
    // wake-up.
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &count, sizeof count);
  }

 private:
  int fd_;  // owned
};

Client::Client(ClientSettings settings, Log log, ControlHandler on_control)
    : settings_(std::move(settings)),
      log_(std::move(log)),
      on_control_(std::move(on_control)),
      mosq_(nullptr, mosquitto_destroy),
      queue_(settings_.queue_limit),
      discovery_(settings_.discovery) {
  library_init();
  mosq_ = library_client();
  wake_ = std::make_unique<WakeFd>();
  // Started last: run() uses the library client and the wake descriptor at once, and an exception
  // thrown above leaves no thread behind.
  thread_ = std::thread([this] { run(); });
}

// Builds a library client that is set up but not connected. The constructor and lost() both use
// it, so whatever has to be set before connecting (will, login, TLS, callbacks) belongs here.
Client::LibraryClient Client::library_client() {
  // Clean session: the broker keeps no subscriptions between connections, so begin_session()
  // subscribes every time. The callbacks get `this` back as `self`.
  LibraryClient client(mosquitto_new(settings_.client_id.c_str(), true, this), mosquitto_destroy);
  if (!client)
    throw MqttError(std::string("mqtt: cannot create a client: ") + std::strerror(errno));
  mosquitto* m = client.get();
  const std::string& availability = settings_.topics.availability;
  // The broker publishes this retained "offline" itself when the connection breaks without a
  // DISCONNECT, so it has to be set before connecting.
  if (mosquitto_will_set(m, availability.c_str(), static_cast<int>(std::strlen(kOffline)), kOffline,
                         kQos, true) != MOSQ_ERR_SUCCESS) {
    throw MqttError("mqtt: cannot set the last will on " + availability);
  }
  if (!settings_.user.empty() &&
      mosquitto_username_pw_set(
          m, settings_.user.c_str(),
          settings_.password.empty() ? nullptr : settings_.password.c_str()) != MOSQ_ERR_SUCCESS) {
    throw MqttError("mqtt: the user name is not valid UTF-8");
  }
  if (settings_.broker.tls) {
    const int rc =
        settings_.ca_file.empty()
            ? mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1)
            : mosquitto_tls_set(m, settings_.ca_file.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      throw MqttError("--mqtt-ca " + settings_.ca_file + ": " + mosquitto_strerror(rc));
    }
  }
  mosquitto_connect_callback_set(m, on_connect);
  mosquitto_publish_callback_set(m, on_publish);
  mosquitto_message_callback_set(m, on_message);
  mosquitto_log_callback_set(m, on_log);
  return client;
}

Client::~Client() {
  end();
}

// Only queues; the network thread does the sending. control() calls this on the network thread
// too, so mutex_ must not be held there. The wake comes after the lock is released, so the woken
// thread does not run straight into it.
void Client::enqueue(Kind kind, const std::string& topic, std::string payload, bool retain) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push(kind, {topic, std::move(payload), retain});
    changed_.notify_all();
  }
  wake();
}

void Client::set_available(bool online) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (want_online_ == online) return;
    want_online_ = online;
    availability_due_ = true;
  }
  wake();
}

void Client::set_discovery(std::vector<Message> discovery) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole set, which stays stored because each new session sends it again.
    discovery_ = std::move(discovery);
    discovery_due_ = true;
  }
  wake();
}

Counters Client::counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot();
}

// Needs mutex_ held, as does settled(). Messages waiting to be sent again count as queued.
Counters Client::snapshot() const {
  Counters c = counters_;
  c.queued = queue_.size() + resend_.size();
  c.dropped = queue_.dropped();
  return c;
}

// `done` runs with mutex_ held, so it must not call back into the client. It is evaluated again
// when changed_ is notified; the result is false if it still does not hold at the timeout.
bool Client::wait_until(const std::function<bool(const Counters&)>& done,
                        std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return done(snapshot()); });
}

bool Client::wait_until_sent(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return settled(); });
}

bool Client::settled() const {
  return queue_.size() == 0 && resend_.empty() && counters_.in_flight == 0 && !availability_due_ &&
         !discovery_due_;
}

void Client::end() {
  // Both an explicit end() and the destructor come here; call_once makes a second caller wait
  // until the thread is joined. The log and control handlers must not call it from the network
  // thread, which cannot join itself.
  std::call_once(end_once_, [this] {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ending_ = true;
    }
    wake();
    if (thread_.joinable()) thread_.join();
  });
}

bool Client::ending() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ending_;
}

void Client::wake() {
  wake_->notify();
}

void Client::say(const std::string& line) {
  if (log_) log_(line);
}

// ---- the network thread

void Client::run() {
  while (!ending()) {
    if (phase_ == Phase::down && Clock::now() >= retry_at_) connect();
    // While down, the retry time or a wake ends the wait. Otherwise it lasts at most 1 s, so that
    // the keepalive work in pump() gets its turn on a quiet link.
    pump(phase_ == Phase::down ? retry_at_ : Clock::now() + 1s);
    // Set by on_connect during pump(). The session starts here, outside the library's callback,
    // and the same turn then sends what is waiting.
    if (session_ready_) begin_session();
    if (phase_ == Phase::up) send_waiting();
  }
  finish();
}

void Client::connect() {
  // Left over from the attempt before; cause_of_loss() would otherwise explain a new failure with
  // an old reason.
  session_ready_ = false;
  refused_ = 0;
  library_error_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++counters_.attempts;
  }
  const int rc =
      mosquitto_connect_async(mosq_.get(), settings_.broker.host.c_str(), settings_.broker.port,
                              static_cast<int>(settings_.keepalive.count()));
  const int saved_errno = errno;
  if (rc != MOSQ_ERR_SUCCESS && rc != MOSQ_ERR_CONN_PENDING) {
    lost(cause_of_loss(rc, saved_errno));
    return;
  }
  phase_ = Phase::connecting;
}

// One turn of network work: waits for the socket, a wake or `until`, then reads, writes and does
// the keepalive work. An error or a closed socket ends in lost(), which replaces the library
// client, so `m` must not be used after it.
void Client::pump(Clock::time_point until) {
  mosquitto* m = mosq_.get();
  const int socket = phase_ == Phase::down ? -1 : mosquitto_socket(m);
  pollfd fds[2] = {{wake_->fd(), POLLIN, 0}, {socket, POLLIN, 0}};
  // Asked for only with output pending; a socket is writable most of the time, and poll() would
  // return at once in a busy loop.
  if (socket >= 0 && mosquitto_want_write(m)) fds[1].events |= POLLOUT;
  ::poll(fds, socket >= 0 ? 2 : 1, milliseconds_until(until));
  if (fds[0].revents & POLLIN) wake_->drain();
  if (socket < 0) {
    if (phase_ != Phase::down) lost("the connection was closed");
    return;
  }
  errno = 0;
  int rc = MOSQ_ERR_SUCCESS;
  if (fds[1].revents & (POLLIN | POLLERR | POLLHUP)) rc = mosquitto_loop_read(m, 1);
  // The socket is looked up again before each step, since the one before may have closed it.
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m) >= 0 && mosquitto_want_write(m)) {
    rc = mosquitto_loop_write(m, 1);
  }
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m) >= 0) rc = mosquitto_loop_misc(m);
  const int saved_errno = errno;
  if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(m) >= 0) return;
  lost(cause_of_loss(rc, saved_errno));
}

// Why the attempt or the session ended: the broker's refusal, else what
// the library saw. Sessions lost soon after they began are counted in a
// row: a broker that closes them without an error is most likely handing
// this client ID to another client, which is what MQTT 3.1.1 brokers do
// when a second client connects with it (they give no reason).
std::string Client::cause_of_loss(int rc, int saved_errno) {
  if (refused_ != 0) return refusal(refused_);
  // Needs the phase of the session that just ended, so this runs before lost() changes it. The
  // first short session is reported plainly, the second in a row as "2 times in a row"; a session
  // of `stable` or longer sets the count to 0.
  const bool soon = phase_ == Phase::up && Clock::now() - session_start_ < settings_.backoff.stable;
  short_sessions_ = soon ? short_sessions_ + 1 : 0;
  std::string why = describe(rc == MOSQ_ERR_SUCCESS ? MOSQ_ERR_NO_CONN : rc, saved_errno);
  if (rc == MOSQ_ERR_TLS && !library_error_.empty()) why += ": " + library_error_;
  if (short_sessions_ < 2) return why;
  why += ", " + std::to_string(short_sessions_) + " times in a row";
  if (rc == MOSQ_ERR_CONN_LOST) {
    why += " soon after it was accepted: another client with the client ID " + settings_.client_id +
           " may be taking the session over";
  }
  return why;
}

void Client::begin_session() {
  session_ready_ = false;
  phase_ = Phase::up;
  session_start_ = Clock::now();
  // Forgotten, so that the next outage is told even if its text is the same.
  last_failure_.clear();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.connected = true;
    ++counters_.connections;
    // The will may have replaced the availability while the link was down.
    availability_due_ = true;
    discovery_due_ = true;
    changed_.notify_all();
  }
  say("mqtt: connected to " + settings_.broker.where() + " as " + settings_.client_id);
  // Subscribed first: once the broker shows this session's availability,
  // requests reach the device.
  if (settings_.control && on_control_) {
    mosquitto_subscribe(mosq_.get(), nullptr, settings_.topics.control.c_str(), kQos);
    if (settings_.setting_request) {
      // '+' matches exactly one topic level, so the setting prefix must end in '/'. request_of()
      // takes the same prefix off again to get the key.
      const std::string settings = settings_.topics.setting + "+";
      mosquitto_subscribe(mosq_.get(), nullptr, settings.c_str(), kQos);
    }
  }
  if (!settings_.discovery_status.empty()) {
    mosquitto_subscribe(mosq_.get(), nullptr, settings_.discovery_status.c_str(), kQos);
  }
}

void Client::send_waiting() {
  std::optional<Message> availability;
  std::vector<Message> discovery;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each flag is cleared under the same lock that copies its data: a change made during the
    // sending sets it again and goes out in a later turn.
    if (discovery_due_) {
      discovery_due_ = false;
      discovery = discovery_;
      counters_.in_flight += discovery.size();  // until send() counts them
    }
    if (availability_due_) {
      availability_due_ = false;
      ++counters_.in_flight;  // until send() counts it: never settled in between
      availability =
          Message{settings_.topics.availability, want_online_ ? kOnline : kOffline, true};
    }
  }
  for (const auto& message : discovery) send(message, false);
  if (availability) send(*availability, false);
  // Discovery and availability are sent whatever the window, but they fill it: with 4 of them in
  // flight, at most 16 queued messages follow until acknowledgements make room.
  while (in_flight_.size() < kWindow) {
    std::optional<Message> next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!resend_.empty()) {
        next = std::move(resend_.front());
        resend_.pop_front();
      } else {
        next = queue_.pop();
      }
      // Counted before the lock is released, so wait_until_sent() does not see an empty queue
      // while the message is on its way to send().
      if (next) ++counters_.in_flight;
    }
    if (!next) break;
    send(*next, true);
  }
}

// `resend` says whether the message goes back into line after a loss: true for the queue's
// messages, false for those a new session makes due again.
void Client::send(const Message& message, bool resend) {
  int mid = 0;
  const int rc = mosquitto_publish(mosq_.get(), &mid, message.topic.c_str(),
                                   static_cast<int>(message.payload.size()), message.payload.data(),
                                   kQos, message.retain);
  // Without a connection the library keeps the message until the loss is
  // seen, which settles it.
  const bool taken = rc == MOSQ_ERR_SUCCESS || rc == MOSQ_ERR_NO_CONN;
  if (taken) in_flight_.push_back({mid, resend, message});
  {
    std::lock_guard<std::mutex> lock(mutex_);
    counters_.in_flight = in_flight_.size();
    changed_.notify_all();
  }
  if (!taken) say("mqtt: cannot publish to " + message.topic + " (" + mosquitto_strerror(rc) + ")");
}

void Client::lost(const std::string& why) {
  const bool was_up = phase_ == Phase::up;
  phase_ = Phase::down;
  session_ready_ = false;
  settle_in_flight();
  try {
    // A new library client starts without the old one's unacknowledged messages, which the old one
    // would send again by itself, next to the copies in resend_.
    mosq_ = library_client();
  } catch (const MqttError& e) {
    // The same settings made the first one; tried again at the next attempt.
    say(e.what());
  }
  std::optional<std::chrono::milliseconds> session;
  if (was_up) {
    session = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - session_start_);
  }
  // Failures in a row lengthen the wait: with the default Backoff 500 ms, 1 s, 2 s and so on up to
  // 30 s.
  failures_ = failures_after(failures_, session, settings_.backoff);
  const auto delay = backoff_delay(settings_.backoff, failures_);
  retry_at_ = Clock::now() + delay;
  const std::string where = settings_.broker.where();
  const std::string text = was_up ? "mqtt: connection to " + where + " lost (" + why + ")"
                                  : "mqtt: cannot connect to " + where + " (" + why + ")";
  // An outage is told once, not at every attempt.
  if (text == last_failure_) return;
  last_failure_ = text;
  say(text + "; trying again in " + in_words(delay));
}

// The queue's messages in flight go back to be sent first, in their
// order; the session's own are made anew at the next session.
void Client::settle_in_flight() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Walked backwards because each goes to the front: A, B, C in flight before a waiting D gives A,
  // B, C, D.
  for (auto it = in_flight_.rbegin(); it != in_flight_.rend(); ++it) {
    if (it->resend) resend_.push_front(std::move(it->message));
  }
  in_flight_.clear();
  counters_.connected = false;
  counters_.in_flight = 0;
  changed_.notify_all();
}

// Runs on the network thread after its loop, with one deadline for the waiting in all steps.
// Without a session nothing is sent, and a connection lost on the way is not opened again.
void Client::finish() {
  if (phase_ != Phase::up) return;
  const auto deadline = Clock::now() + settings_.end_timeout;
  // What is queued goes first, "offline" is the device's last word.
  while (phase_ == Phase::up && !drained() && Clock::now() < deadline) {
    send_waiting();
    pump(deadline);
  }
  // Comes after the loop above, so the messages before it are acknowledged unless the time ran
  // out.
  if (phase_ == Phase::up) send({settings_.topics.availability, kOffline, true}, false);
  while (phase_ == Phase::up && !in_flight_.empty() && Clock::now() < deadline) pump(deadline);
  if (phase_ != Phase::up) return;
  // A DISCONNECT makes the broker drop the last will.
  mosquitto* m = mosq_.get();
  mosquitto_disconnect(m);
  // The DISCONNECT may not be fully written yet; the rest is flushed here while time allows.
  while (mosquitto_socket(m) >= 0 && mosquitto_want_write(m) && Clock::now() < deadline) {
    pollfd fd = {mosquitto_socket(m), POLLOUT, 0};
    ::poll(&fd, 1, milliseconds_until(deadline));
    mosquitto_loop_write(m, 1);
  }
  phase_ = Phase::down;
  std::lock_guard<std::mutex> lock(mutex_);
  counters_.connected = false;
  changed_.notify_all();
}

bool Client::drained() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settled();
}

void Client::acknowledged(int mid) {
  const auto it = std::find_if(in_flight_.begin(), in_flight_.end(),
                               [mid](const InFlight& f) { return f.mid == mid; });
  // An ID that is not in the list changes nothing, not even the count of sent messages.
  if (it == in_flight_.end()) return;
  in_flight_.erase(it);
  std::lock_guard<std::mutex> lock(mutex_);
  ++counters_.sent;
  counters_.in_flight = in_flight_.size();
  changed_.notify_all();
}

void Client::received(const mosquitto_message& message) {
  if (message.topic == settings_.discovery_status) {
    const std::string payload(static_cast<const char*>(message.payload),
                              static_cast<std::size_t>(message.payloadlen));
    // A retained "online" only says what the session's start has answered.
    if (payload != kOnline || message.retain) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // A fresh "online" on this topic asks for the discovery messages again; send_waiting() picks
    // the flag up after pump() returns.
    discovery_due_ = true;
    return;
  }
  control(message);
}

// The request of a message on the control topic, or of a value on a
// setting's topic; null when the message is neither.
std::optional<ControlRequest> Client::request_of(const std::string& topic,
                                                 const std::string& payload) {
  if (topic == settings_.topics.control) return parse_control_request(payload, settings_.data_id);
  const std::string& base = settings_.topics.setting;
  if (!settings_.setting_request || topic.compare(0, base.size(), base) != 0) return std::nullopt;
  const std::string key = topic.substr(base.size());
  try {
    ControlRequest r = settings_.setting_request(key, payload);
    r.data_id = settings_.data_id;
    r.setting = key;
    return r;
  } catch (const std::exception& e) {
    throw MqttError("setting " + key + ": " + e.what());
  }
}

// Runs inside a library callback on the network thread, so a slow handler holds up all traffic. A
// request that cannot be parsed is answered with an error on the result topic.
void Client::control(const mosquitto_message& message) {
  // A retained request would run again at every new session.
  if (message.retain) {
    say(std::string("mqtt: a retained control request on ") + message.topic + " is ignored");
    return;
  }
  const std::string payload(static_cast<const char*>(message.payload),
                            static_cast<std::size_t>(message.payloadlen));
  std::optional<ControlRequest> request;
  try {
    request = request_of(message.topic, payload);
  } catch (const std::exception& e) {
    // No request was parsed, so this result has no code; the refusal below carries the request's.
    enqueue(Kind::result, settings_.topics.control_result, control_error(e.what()));
    return;
  }
  if (!request) return;
  const std::string refused = on_control_(*request);
  if (!refused.empty()) {
    enqueue(Kind::result, settings_.topics.control_result, control_error(refused, request->code));
  }
}

// Only records the outcome, which is acted on once the library has returned: lost() would destroy
// the client whose callback this is.
void Client::on_connect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<Client*>(self);
  if (rc == 0) {
    c->session_ready_ = true;
  } else {
    c->refused_ = rc;
  }
}

void Client::on_publish(mosquitto*, void* self, int mid) {
  static_cast<Client*>(self)->acknowledged(mid);
}

void Client::on_message(mosquitto*, void* self, const mosquitto_message* message) {
  static_cast<Client*>(self)->received(*message);
}

void Client::on_log(mosquitto*, void* self, int level, const char* text) {
  // Kept for TLS failures, whose return code alone does not say what went wrong.
  if (level == MOSQ_LOG_ERR) static_cast<Client*>(self)->library_error_ = text;
}

}  // namespace drelk_mqtt
