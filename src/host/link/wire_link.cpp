#include "wire_link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "reply.h"

namespace host {

namespace {

constexpr std::size_t kReadChunk = 512;  // more than the longest frame

std::string error_text(int error) {
  std::string text = std::strerror(error);
  if (error == EACCES) text += " (is the user in the dialout group?)";
  // A lock held elsewhere makes flock fail with EWOULDBLOCK, and a terminal in exclusive mode
  // refuses an open with EBUSY; one text covers both.
  if (error == EWOULDBLOCK || error == EBUSY) text = "port in use by another program";
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string seconds_text(std::chrono::milliseconds ms) {
  // Rounds to the nearest tenth and drops a zero one: 1250 ms gives 13 tenths and "1.3 s", 2000 ms
  // gives "2 s".
  const auto tenths = (ms.count() + 50) / 100;
  return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
         " s";
}

}  // namespace

SendHold send_hold(EventLoop::Clock::time_point now, bool connecting,
                   EventLoop::Clock::time_point quiet_since, std::chrono::nanoseconds silence,
                   EventLoop::Clock::time_point turnaround_until,
                   EventLoop::Clock::time_point late_until) {
  if (connecting) return {"connecting", now};
  const SendHold holds[] = {
      {"silence", quiet_since + std::chrono::duration_cast<EventLoop::Clock::duration>(silence)},
      {"turnaround", turnaround_until},
      {"late", late_until}};
  const SendHold* longest = &holds[0];
  for (const auto& h : holds) {
    if (h.until > longest->until) longest = &h;
  }
  if (now < longest->until) return *longest;
  return {};
}

std::chrono::milliseconds late_window(std::chrono::milliseconds waited,
                                      std::chrono::milliseconds response_timeout) {
  return 2 * std::max(waited, response_timeout);
}

// ---- the ioctls

PortControl::~PortControl() = default;
int PortControl::set_rs485(int fd, serial_rs485& mode) {
  return ioctl(fd, TIOCSRS485, &mode);
}
int PortControl::get_rs485(int fd, serial_rs485& mode) {
  return ioctl(fd, TIOCGRS485, &mode);
}
int PortControl::get_modem(int fd, int& bits) {
  return ioctl(fd, TIOCMGET, &bits);
}
int PortControl::set_modem(int fd, int bits) {
  return ioctl(fd, TIOCMSET, &bits);
}
// Blocks the calling thread until the terminal has transmitted all output written to it.
int PortControl::drain(int fd) {
  return tcdrain(fd);
}
PortControl& PortControl::kernel() {
  static PortControl control;
  return control;
}

// ---- the exchange

WireLink::WireLink(EventLoop& loop, const Framing& framing, LinkOptions options, LineTiming timing)
    : loop_(loop), framing_(framing), options_(std::move(options)), timing_(timing) {}

WireLink::~WireLink() {
  if (timer_) loop_.cancel(*timer_);
  if (late_timer_) loop_.cancel(*late_timer_);
  close();
}

std::chrono::milliseconds WireLink::timeout_of(const Request& request) const {
  return request.timeout_ms > 0 ? std::chrono::milliseconds(request.timeout_ms)
                                : options_.response_timeout;
}

// `done` may run before this returns: for an invalid request, a port that cannot be opened, or a
// failure in the first step. A new request overwrites flight_, so the next one may start only once
// the previous `done` has been called.
void WireLink::begin(const Request& request, Done done) {
  auto problem = request_problem(request);
  if (problem.empty() && (request.slave < 0 || request.slave > framing_.max_unit)) {
    problem = "slave " + std::to_string(request.slave) + " out of range for " + port_name();
  }
  if (!problem.empty()) {
    const Outcome out = Outcome::fail(Failure::invalid, problem);
    counters_.count(out);
    return done(out);
  }
  // During the reopen pause open() returns false without trying, and the request fails with the
  // error that caused the pause.
  if (!open()) {
    const Outcome out =
        Outcome::fail(Failure::port, last_error_.empty() ? port_name() + " closed" : last_error_);
    counters_.count(out);
    return done(out);
  }
  Flight f;
  f.request = request;
  f.done = std::move(done);
  f.transaction = next_transaction_++;
  f.frame = framing_.frame(request.slave, f.transaction, request_pdu(request));
  // Limits the connect; send_step() sets a new deadline once the frame is written.
  f.deadline = loop_.time().now() + timeout_of(request);
  flight_ = std::move(f);
  drive();
}

void WireLink::drive() {
  if (!flight_) return;
  const auto now = loop_.time().now();
  if (flight_->sent) {
    receive_step(now);
  } else {
    send_step(now);
  }
}

void WireLink::send_step(Clock::time_point now) {
  Flight& f = *flight_;
  const int fd = port_.get();
  if (connecting_) {
    if (now >= f.deadline) return end(port_failed("connect", ETIMEDOUT));
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 0) {
      arm(f.deadline);
      return wait_for(POLLOUT);
    }
    if (!connected(fd)) return end(port_failed("connect", errno));
    connecting_ = false;
  }
  if (f.written == 0) {
    // While a late reply may come, what came since the last exchange
    // counts for the silence and the turnaround before this request.
    const bool listening = !framing_.transactions && !late_.empty();
    if (listening && !take_stray(now)) return end(port_failed("receive", errno));
    const SendHold hold = hold_of(f.request, now);
    if (hold.reason) {
      if (listening && !late_.empty()) {
        wait_for(POLLIN);  // a late reply still coming moves the silence on
      } else {
        loop_.unwatch(fd);
      }
      return arm(hold.until);
    }
    // A late reply or noise still unread would otherwise be taken as this
    // request's answer, and every later answer would lag one behind.
    if (!discard(fd)) return end(port_failed("flush", errno));
    in_.clear();
    stray_.clear();
    if (!before_send(fd)) return end(port_failed("direction", errno));
  }
  while (f.written < f.frame.size()) {
    const ssize_t n = ::write(fd, f.frame.data() + f.written, f.frame.size() - f.written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for(POLLOUT);
    if (n <= 0) return end(port_failed("send", n < 0 ? errno : EIO));
    f.written += static_cast<std::size_t>(n);
  }
  if (!after_send(fd)) return end(port_failed("direction", errno));
  f.sent = true;
  // The last bit leaves the port a frame's time after the write.
  quiet_since_ = now + timing_.on_line(f.frame.size());
  // Captured as written: a port that takes it at once (a pseudo-terminal,
  // a socket) may have the reply back before the line time is over.
  f.sent_at = now;
  f.deadline = now + timeout_of(f.request);
  arm(f.deadline);
  wait_for(POLLIN);
}

void WireLink::receive_step(Clock::time_point now) {
  uint8_t chunk[kReadChunk];
  const ssize_t n = ::read(port_.get(), chunk, sizeof chunk);
  if (n > 0) {
    in_.insert(in_.end(), chunk, chunk + n);
    quiet_since_ = now;
    received_at_ = now;
    if (auto outcome = judge()) return end(std::move(*outcome));
  } else if (n == 0) {
    return end(port_failed("receive", ECONNRESET));
  } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
    return end(port_failed("receive", errno));
  }
  if (now < flight_->deadline) return;
  const bool echo_due = options_.echo == EchoMode::on && flight_->echo == 0;
  const auto ms = std::to_string(timeout_of(flight_->request).count());
  end(echo_due
          ? Outcome::fail(Failure::echo_mismatch, "no echo of the request within " + ms + " ms")
          : Outcome::fail(Failure::timeout, "no reply within " + ms + " ms"));
}

Link::Clock::time_point WireLink::held_until(int slave) const {
  const auto late = late_.find(slave);
  return late == late_.end() ? Clock::time_point{} : late->second;
}

SendHold WireLink::hold_of(const Request& request, Clock::time_point now) {
  Clock::time_point late_until{};
  const auto late = late_.find(request.slave);
  if (late != late_.end()) {
    late_until = late->second;
    if (late_until <= now) late_.erase(late);
  }
  return send_hold(now, false, quiet_since_, timing_.silence, turnaround_until_, late_until);
}

// Reads what came while no reply was awaited (RTU: a late reply, noise);
// false (errno set) when the port failed.
bool WireLink::take_stray(Clock::time_point now) {
  if (framing_.transactions) return true;
  uint8_t chunk[kReadChunk];
  bool got = false;
  for (;;) {
    const ssize_t n = ::read(port_.get(), chunk, sizeof chunk);
    if (n > 0) {
      stray_.insert(stray_.end(), chunk, chunk + n);
      got = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n == 0) errno = ECONNRESET;
    return false;
  }
  if (!got) return true;
  // A late reply is a reply: the controller wants its turnaround after it.
  quiet_since_ = now;
  received_at_ = now;
  turnaround_until_ = std::max(turnaround_until_, now + turnaround_);
  drop_late_replies();
  return true;
}

// Whole frames among the stray bytes are late replies: counted and
// dropped, and their slaves may be asked again once the line is quiet.
void WireLink::drop_late_replies() {
  while (!stray_.empty()) {
    const Scan s = framing_.scan(stray_.data(), stray_.size());
    if (s.state == Scan::need_more && stray_.size() < kReadChunk) return;
    if (s.state != Scan::frame) {
      stray_.clear();  // noise: the silence after it is all that counts
      return;
    }
    ++counters_.late_replies;
    late_.erase(s.unit);
    stray_.erase(stray_.begin(), stray_.begin() + static_cast<std::ptrdiff_t>(s.length));
  }
}

// Between exchanges the line is listened to while a late window is open,
// so that a late reply is read when it comes and the silence is kept
// after it.
void WireLink::listen_late() {
  if (framing_.transactions || !port_.valid() || late_.empty()) return;
  Clock::time_point last{};
  for (const auto& [slave, until] : late_) last = std::max(last, until);
  loop_.watch(port_.get(), [this] { stray_ready(); });
  if (late_timer_) loop_.cancel(*late_timer_);
  late_timer_ = loop_.at(last, [this] {
    late_timer_.reset();
    if (!flight_ && port_.valid()) loop_.unwatch(port_.get());
  });
}

void WireLink::stray_ready() {
  if (flight_) return drive();
  if (!take_stray(loop_.time().now())) {
    port_failed("receive", errno);
    return;
  }
  if (late_.empty() && port_.valid()) loop_.unwatch(port_.get());
}

std::optional<Outcome> WireLink::judge() {
  Flight& f = *flight_;
  if (!framing_.transactions && f.echo == 0) {
    const EchoCheck echo =
        check_echo(options_.echo, echo_seen_, f.request, f.frame, in_.data(), in_.size());
    if (echo.state == EchoCheck::pending) return std::nullopt;
    if (echo.state == EchoCheck::mismatch) {
      return Outcome::fail(Failure::echo_mismatch, "echo differs from the request");
    }
    if (echo.state == EchoCheck::echo) {
      f.echo = echo.length;
      ++counters_.echoes;
    }
  }
  std::size_t from = f.echo;
  for (;;) {
    const Scan s = framing_.scan(in_.data() + from, in_.size() - from);
    if (s.state == Scan::need_more) return std::nullopt;
    if (s.state == Scan::broken) return Outcome::fail(s.failure, s.why);
    // A reply to an earlier request that timed out: dropped, and the
    // connection stays.
    if (framing_.transactions && s.transaction != f.transaction) {
      from += s.length;
      continue;
    }
    // Without a transaction identifier a late reply is told by what it
    // repeats of its request: dropped, and the exchange waits on.
    const uint8_t* pdu = in_.data() + from + s.pdu_offset;
    if (!framing_.transactions && answers_another(f.request, s.unit, pdu, s.pdu_length)) {
      ++counters_.late_replies;
      late_.erase(s.unit);
      const auto at = in_.begin() + static_cast<std::ptrdiff_t>(from);
      in_.erase(at, at + static_cast<std::ptrdiff_t>(s.length));
      continue;
    }
    if (f.echo) echo_seen_ = true;
    return check_reply(f.request, s.unit, in_.data() + from + s.pdu_offset, s.pdu_length);
  }
}

void WireLink::end(Outcome outcome) {
  if (timer_) loop_.cancel(*timer_);
  timer_.reset();
  if (port_.valid()) loop_.unwatch(port_.get());
  if (flight_->sent) {
    const auto now = loop_.time().now();
    turnaround_ = flight_->request.turnaround_ms > 0
                      ? std::chrono::milliseconds(flight_->request.turnaround_ms)
                      : options_.turnaround;
    turnaround_until_ = now + turnaround_;
    if (outcome.failure == Failure::timeout && !framing_.transactions) {
      late_[flight_->request.slave] =
          flight_->sent_at + late_window(timeout_of(flight_->request), options_.response_timeout);
    }
  }
  if (outcome.failure != Failure::port) port_served();
  counters_.count(outcome);
  if (options_.tap && flight_->sent) tap(outcome);
  const Done done = std::move(flight_->done);
  flight_.reset();
  listen_late();
  done(std::move(outcome));
}

void WireLink::tap(const Outcome& outcome) {
  const auto us = [](Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  };
  const Flight& f = *flight_;
  tapped_.slave = f.request.slave;
  tapped_.outcome = outcome.failure;
  tapped_.reply = false;
  tapped_.time_us = us(f.sent_at);
  tapped_.set_bytes(f.frame.data(), f.frame.size());
  options_.tap->frame(tapped_);
  // What came back, its echo taken off; nothing when the slave was silent.
  if (in_.size() > f.echo) {
    tapped_.reply = true;
    tapped_.time_us = us(received_at_);
    tapped_.set_bytes(in_.data() + f.echo, in_.size() - f.echo);
    options_.tap->frame(tapped_);
  }
  options_.tap->exchange_done();
}

void WireLink::arm(Clock::time_point when) {
  if (timer_) loop_.cancel(*timer_);
  timer_ = loop_.at(when, [this] {
    // The timer has fired, so its handle is dropped before drive(), which may arm a new one or end
    // the exchange.
    timer_.reset();
    drive();
  });
}

void WireLink::wait_for(short events) {
  loop_.watch(
      port_.get(), [this] { drive(); }, events);
}

void WireLink::settle() {
  while (flight_) {
    const auto now = loop_.time().now();
    auto until = flight_->deadline;
    short events = flight_->sent ? POLLIN : POLLOUT;
    if (!flight_->sent && !connecting_ && flight_->written == 0) {
      const SendHold hold = hold_of(flight_->request, now);
      if (hold.reason) {
        until = hold.until;
        events = 0;
      }
    }
    std::vector<pollfd> fds;
    if (events) fds.push_back({port_.get(), events, 0});
    loop_.time().wait(until, fds);
    drive();
  }
}

// ---- the port

bool WireLink::open() {
  if (port_.valid()) return true;
  const auto now = options_.now();
  if (now < next_open_) return false;
  bool connecting = false;
  FileDescriptor port = open_port(connecting);
  if (!port.valid()) {
    const int error = errno;
    const std::string refused = refusal();
    attempt_failed(refused.empty() ? "cannot open " + port_name() + ": " + error_text(error)
                                   : refused);
    return false;
  }
  port_ = std::move(port);
  connecting_ = connecting;
  serving_ = false;
  return true;
}

// An attempt to open the port, or the port itself, failed. The port is
// told down once, at the first failure since it last served; the attempts
// that follow back off, quietly: an adapter unplugged for a day, or a
// gateway away, would write a line at every one.
void WireLink::attempt_failed(const std::string& why) {
  const auto now = options_.now();
  if (serving_ || failures_ == 0) {
    serving_ = false;
    failures_ = 0;
    down_since_ = now;
  }
  ++failures_;
  const auto pause = reopen_delay(failures_, options_.reopen_max);
  next_open_ = now + pause;
  last_error_ = why;
  if (failures_ == 1) {
    notice(why + "; reopening in " + seconds_text(pause) + ", then less often, up to every " +
           seconds_text(options_.reopen_max));
  }
}

// An exchange ended on the port other than by its failing: open as it is
// now, it serves (a connection refused or dropped at once never does).
void WireLink::port_served() {
  if (serving_ || !port_.valid()) return;
  serving_ = true;
  if (failures_ > 0) {
    if (opened_before_) ++counters_.reconnects;
    const auto down =
        std::chrono::duration_cast<std::chrono::milliseconds>(options_.now() - down_since_);
    notice(port_name() + (opened_before_ ? " open again" : " open") + " after " +
           std::to_string(failures_) + (failures_ == 1 ? " failed attempt" : " failed attempts") +
           " in " + seconds_text(down));
  }
  failures_ = 0;
  last_error_.clear();
  opened_before_ = true;
}

void WireLink::close() {
  if (!port_.valid()) return;
  loop_.unwatch(port_.get());
  stray_.clear();
  release(port_.get());
  port_ = FileDescriptor();
  connecting_ = false;
}

Outcome WireLink::port_failed(const std::string& during, int error) {
  close();
  attempt_failed(port_name() + " failed (" + during + ": " + error_text(error) + ")");
  return Outcome::fail(Failure::port, last_error_);
}

bool WireLink::discard(int fd) {
  uint8_t chunk[kReadChunk];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    // A peer that closed the connection while it was idle is noticed here, before the request is
    // written.
    if (n == 0) errno = ECONNRESET;
    return false;
  }
}

// ---- RTU

namespace {

struct Speed {
  int baud;
  speed_t code;
};
constexpr Speed kSpeeds[] = {
    {1200, B1200},     {2400, B2400},     {4800, B4800},     {9600, B9600},
    {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Null for a rate outside the table. set_up() uses the result unchecked because the constructor
// refuses such a rate.
const Speed* speed_of(int baud) {
  for (const auto& s : kSpeeds) {
    if (s.baud == baud) return &s;
  }
  return nullptr;
}

bool valid(const SerialSettings& s) {
  return speed_of(s.baud) && (s.parity == 'N' || s.parity == 'E' || s.parity == 'O') &&
         s.data_bits >= 5 && s.data_bits <= 8 && (s.stop_bits == 1 || s.stop_bits == 2);
}

// Returns its argument so that the constructor can check the settings while it computes the line
// timing, before a port is opened.
const SerialSettings& checked(const SerialSettings& s) {
  if (!valid(s)) throw std::invalid_argument("invalid serial settings for " + s.device);
  return s;
}

}  // namespace

RtuLink::RtuLink(EventLoop& loop, const SerialSettings& serial, LinkOptions options)
    : WireLink(
          loop, kRtuFraming, std::move(options),
          LineTiming::of(checked(serial).baud, serial.parity, serial.data_bits, serial.stop_bits)),
      serial_(serial) {}

std::string RtuLink::describe(int slave) const {
  return "RTU " + serial_.device + " " + std::to_string(serial_.baud) + " " +
         std::to_string(serial_.data_bits) + serial_.parity + std::to_string(serial_.stop_bits) +
         ", slave " + std::to_string(slave);
}

FileDescriptor RtuLink::open_port(bool&) {
  refusal_.clear();
  // O_NONBLOCK keeps the open from waiting for a carrier, and O_NOCTTY keeps the line from
  // becoming the process's controlling terminal.
  FileDescriptor fd(::open(serial_.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fd;
  // O_EXCL means nothing for a terminal: two programs on one line would
  // take each other's replies. flock keeps out every program that locks
  // too; TIOCEXCL refuses further opens altogether.
  if (flock(fd.get(), LOCK_EX | LOCK_NB) == -1 || ioctl(fd.get(), TIOCEXCL) == -1 ||
      !set_up(fd.get())) {
    // open() reads errno for its message, so the ioctl must not replace the cause.
    const int error = errno;
    ioctl(fd.get(), TIOCNXCL);
    errno = error;
    return FileDescriptor();
  }
  return fd;
}

void set_line_terminal(termios& t, const SerialSettings& serial) {
  cfmakeraw(&t);
  const speed_t speed = speed_of(serial.baud)->code;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  t.c_cflag |= CLOCAL | CREAD;
  constexpr tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
  t.c_cflag |= sizes[serial.data_bits - 5];
  if (serial.parity != 'N') t.c_cflag |= PARENB;
  if (serial.parity == 'O') t.c_cflag |= PARODD;
  if (serial.stop_bits == 2) t.c_cflag |= CSTOPB;
  t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  if (serial.parity != 'N') t.c_iflag |= INPCK;
  // One byte at least, no timer: a non-blocking read then says EAGAIN when
  // nothing is there, and 0 only when the line hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

bool RtuLink::set_up(int fd) {
  termios t{};
  if (tcgetattr(fd, &t) == -1) return false;
  set_line_terminal(t, serial_);
  if (tcsetattr(fd, TCSANOW, &t) == -1) return false;
  if (options().rs485 && !set_rs485(fd)) return false;
  if (options().rts == RtsDirection::none || drive_rts(fd, false)) return true;
  // A port without modem control (a pseudo-terminal, an adapter that has no
  // RTS) cannot turn the line: no retry would change that.
  refusal_ = serial_.device + " cannot drive RTS: " + error_text(errno);
  return false;
}

bool RtuLink::set_rs485(int fd) {
  const Rs485Settings& want = *options().rs485;
  serial_rs485 mode{};
  mode.flags = SER_RS485_ENABLED;
  if (want.rts_on_send) mode.flags |= SER_RS485_RTS_ON_SEND;
  if (want.rts_after_send) mode.flags |= SER_RS485_RTS_AFTER_SEND;
  if (want.rx_during_tx) mode.flags |= SER_RS485_RX_DURING_TX;
  mode.delay_rts_before_send = static_cast<__u32>(want.delay_before_send_ms);
  mode.delay_rts_after_send = static_cast<__u32>(want.delay_after_send_ms);
  // The call takes `mode` by reference and the driver may change it, so the request is kept for
  // the comparison.
  const serial_rs485 asked = mode;
  if (control().set_rs485(fd, mode) == -1) {
    refusal_ = serial_.device + " refuses rs-485 mode: " + error_text(errno);
    return false;
  }
  serial_rs485 got{};
  if (control().get_rs485(fd, got) == -1) {
    refusal_ = serial_.device + " cannot read back its rs-485 mode: " + error_text(errno);
    return false;
  }
  // A driver may take the call and drop what it cannot do: each flag asked
  // for is checked, as the line would run wrong without it.
  struct Flag {
    uint32_t bit;
    const char* name;
  };
  constexpr Flag flags[] = {{SER_RS485_ENABLED, "enabled"},
                            {SER_RS485_RTS_ON_SEND, "rts_on_send"},
                            {SER_RS485_RTS_AFTER_SEND, "rts_after_send"},
                            {SER_RS485_RX_DURING_TX, "rx_during_tx"}};
  for (const auto& f : flags) {
    // A difference either way refuses the port, and the first one found is named.
    if ((asked.flags & f.bit) != (got.flags & f.bit)) {
      refusal_ = serial_.device + " drops rs-485 flag " + f.name;
      break;
    }
  }
  if (refusal_.empty() && got.delay_rts_before_send != asked.delay_rts_before_send) {
    refusal_ = serial_.device + " drops rs-485 flag delay_before_send_ms";
  }
  if (refusal_.empty() && got.delay_rts_after_send != asked.delay_rts_after_send) {
    refusal_ = serial_.device + " drops rs-485 flag delay_after_send_ms";
  }
  if (refusal_.empty()) return true;
  // Both driver calls succeeded, so errno holds no cause for this failure.
  errno = EINVAL;
  return false;
}

bool RtuLink::drive_rts(int fd, bool sending) {
  int bits = 0;
  if (control().get_modem(fd, bits) == -1) return false;
  // With RtsDirection::up the signal is high while sending and low while receiving; with the other
  // direction it is the reverse.
  const bool up = sending == (options().rts == RtsDirection::up);
  // Only RTS changes; the other modem lines keep the state just read.
  bits = up ? (bits | TIOCM_RTS) : (bits & ~TIOCM_RTS);
  return control().set_modem(fd, bits) != -1;
}

void RtuLink::release(int fd) {
  // The exclusive mode outlives this descriptor while another one is open
  // on the terminal, and would then refuse our own reopen.
  ioctl(fd, TIOCNXCL);
}

bool RtuLink::discard(int fd) {
  return tcflush(fd, TCIFLUSH) == 0;
}

bool RtuLink::before_send(int fd) {
  return options().rts == RtsDirection::none || drive_rts(fd, true);
}

bool RtuLink::after_send(int fd) {
  if (options().rts == RtsDirection::none) return true;
  // The direction turns only once the last bit has left the UART.
  return control().drain(fd) == 0 && drive_rts(fd, false);
}

// ---- TCP

TcpLink::TcpLink(EventLoop& loop, const std::string& node, const std::string& service,
                 LinkOptions options)
    : WireLink(
          loop, kTcpFraming,
          [&] {
            options.echo = EchoMode::off;  // a socket never echoes
            // The lambda captures `options` by reference, so without the move the return would
            // copy it.
            return std::move(options);
          }(),
          LineTiming{}),
      node_(node),
      service_(service) {}

std::string TcpLink::describe(int slave) const {
  return "TCP " + port_name() + ", unit " + std::to_string(slave);
}

std::string TcpLink::port_name() const {
  // An IPv6 address has colons of its own, so brackets set it apart from the service: "::1" and
  // "502" give "[::1]:502".
  const bool v6 = node_.find(':') != std::string::npos;
  return (v6 ? "[" + node_ + "]" : node_) + ":" + service_;
}

FileDescriptor TcpLink::open_port(bool& connecting) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  // The lookup blocks the thread until it is answered. It reports failure through its own codes,
  // so errno is set by hand.
  if (getaddrinfo(node_.c_str(), service_.c_str(), &hints, &found) != 0 || !found) {
    errno = EHOSTUNREACH;
    return FileDescriptor();
  }
  FileDescriptor fd(
      ::socket(found->ai_family, found->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  int error = errno;
  if (fd.valid()) {
    const int one = 1;
    // Sends a short request at once instead of holding it back to be joined with later data.
    setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd.get(), found->ai_addr, found->ai_addrlen) == 0) {
      connecting = false;
    } else if (errno == EINPROGRESS) {
      // The connect goes on in the background; send_step() waits for it before it writes.
      connecting = true;
    } else {
      error = errno;
      fd = FileDescriptor();
    }
  }
  freeaddrinfo(found);
  // Freeing the list or closing the socket may change errno, which open() reads when no descriptor
  // comes back.
  errno = error;
  return fd;
}

bool TcpLink::connected(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == -1) return false;
  // SO_ERROR carries the result of the finished connect; it goes into errno, where send_step()
  // looks for the cause of either failure.
  errno = error;
  return error == 0;
}

}  // namespace host
