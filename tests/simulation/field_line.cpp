#include "field_line.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "modbus_words.h"
#include "responder.h"
#include "wire_link.h"

namespace field {

namespace {

using namespace std::chrono_literals;

// The host's own transport, its port the host's end of the field's pair.
class FieldLink : public host::WireLink {
 public:
  FieldLink(host::EventLoop& loop, FieldLine& line, host::LinkOptions options)
      : WireLink(loop, line.framing(), std::move(options), line.timing()),
        loop_(loop),
        line_(line) {}
  std::string describe(int slave) const override {
    return std::string(line_.framing().name) + " field, slave " + std::to_string(slave);
  }

 protected:
  host::FileDescriptor open_port(bool& connecting) override {
    return line_.connect(loop_.time().now(), connecting);
  }
  // A gateway refuses as a remote host does: the connect is under way at
  // first and fails once it is answered.
  bool connected(int) override {
    errno = ECONNREFUSED;
    return false;
  }
  std::string port_name() const override { return "field"; }

 private:
  host::EventLoop& loop_;
  FieldLine& line_;
};

class FieldLineFactory : public drelk_host::LineFactory {
 public:
  explicit FieldLineFactory(FieldLine& line) : line_(line) {}
  std::unique_ptr<host::Link> make(const Context& context) const override {
    return std::make_unique<FieldLink>(*context.loop, line_, context.link);
  }

 private:
  FieldLine& line_;
};

}  // namespace

std::shared_ptr<const drelk_host::LineFactory> field_line_factory(FieldLine& line) {
  return std::make_shared<FieldLineFactory>(line);
}

void FieldClock::wait(host::EventLoop::Clock::time_point when, std::vector<pollfd>& fds) {
  for (;;) {
    line_.deliver(now_);
    // Looked at, never waited on: what is ready is ready now. The line's
    // own end is looked at with the host's descriptors, in one call.
    const int end = line_.descriptor();
    if (end >= 0) fds.push_back({end, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), 0);
    bool requests = false;
    if (end >= 0) {
      requests = fds.back().revents != 0;
      fds.pop_back();
    }
    if (requests) line_.take_requests(now_);
    if (ready > (requests ? 1 : 0)) return;
    if (when <= now_) return;
    const auto next = std::min(when, line_.next_due());
    if (next == host::EventLoop::Clock::time_point::max()) return;
    now_ = std::max(now_, next);
  }
}

FieldLine::FieldLine(const Schedule& schedule, FieldChecker& checker)
    : schedule_(schedule), checker_(checker), nemesis_(schedule) {
  if (schedule.framing == Framing::rtu) timing_ = host::LineTiming::of(9600, 'N', 8, 1);
  for (const auto& c : schedule.controllers) {
    auto controller = std::make_unique<sim::Controller>();
    controller->freeze(true);  // its registers move as the field says, at every read
    controllers_[c.slave] = std::move(controller);
  }
}

const host::Framing& FieldLine::framing() const {
  return schedule_.framing == Framing::rtu ? host::kRtuFraming : host::kTcpFraming;
}

uint64_t FieldLine::missed(const std::string& why) const {
  const auto found = missed_.find(why);
  return found == missed_.end() ? 0 : found->second;
}

bool FieldLine::port_down(Time at) const {
  const Millis t = millis(at);
  return std::any_of(schedule_.port_down.begin(), schedule_.port_down.end(),
                     [t](const Window& w) { return w.holds(t); });
}

host::FileDescriptor FieldLine::connect(Clock::time_point now, bool& connecting) {
  const Time at = since_start(now);
  const bool refused = port_down(at);
  checker_.connect_attempt(at, refused);
  connecting = false;
  if (refused && schedule_.framing == Framing::rtu) {
    errno = ENOENT;  // the adapter is gone
    return host::FileDescriptor();
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
    return host::FileDescriptor();
  }
  host::FileDescriptor peer(pair[1]);
  if (refused) {
    // The refusal comes back as the connect's answer: the host's end is
    // writable at once, and the link learns of it as it finishes the connect.
    connecting = true;
    return host::FileDescriptor(pair[0]);
  }
  end_ = std::move(peer);
  in_.clear();
  due_.clear();
  return host::FileDescriptor(pair[0]);
}

void FieldLine::drop_connection() {
  end_ = host::FileDescriptor();
  in_.clear();
  due_.clear();
}

FieldLine::Clock::time_point FieldLine::next_due() const {
  auto next = Clock::time_point::max();
  if (!due_.empty()) next = Clock::time_point(due_.begin()->first);
  if (end_.valid()) {
    // The port goes when its next window starts.
    for (const auto& w : schedule_.port_down) {
      if (Time{w.from} > pumped_) {
        next =
            std::min(next, Clock::time_point(std::chrono::duration_cast<Clock::duration>(w.from)));
        break;
      }
    }
  }
  return next;
}

void FieldLine::deliver(Clock::time_point now) {
  const Time at = since_start(now);
  pumped_ = at;
  if (end_.valid() && port_down(at)) drop_connection();
  if (end_.valid()) deliver_due(at);
}

void FieldLine::take_requests(Clock::time_point now) {
  if (!end_.valid()) return;
  uint8_t chunk[512];
  ssize_t n;
  do {
    n = ::read(end_.get(), chunk, sizeof chunk);
    if (n > 0) in_.insert(in_.end(), chunk, chunk + n);
  } while (n == static_cast<ssize_t>(sizeof chunk));
  if (n == 0) drop_connection();
  for (std::size_t length; (length = frame_length()) != 0 && length <= in_.size();) {
    answer(in_.data(), length, since_start(now));
    in_.erase(in_.begin(), in_.begin() + static_cast<long>(length));
  }
}

void FieldLine::deliver_due(Time now) {
  while (!due_.empty() && due_.begin()->first <= now) {
    const auto node = due_.extract(due_.begin());
    const Due& d = node.mapped();
    checker_.line_bytes(d.start, node.key(), d.reply);
    // The host's end takes everything: the pair's buffer is far larger
    // than what a round puts on it. A host that has closed its end gets
    // nothing, and no signal.
    (void)!::send(end_.get(), d.bytes.data(), d.bytes.size(), MSG_NOSIGNAL);
  }
}

std::size_t FieldLine::frame_length() const {
  if (schedule_.framing == Framing::tcp) {
    if (in_.size() < 7) return 0;
    return 6 + host::word_at(&in_[4]);
  }
  if (in_.size() < 2) return 0;
  switch (in_[1]) {
    case 3:
    case 6:
      return 8;
    case 16:
      return in_.size() < 7 ? 0 : 9 + in_[6];
    default:
      return in_.size();  // nothing the host sends: taken whole, and ignored
  }
}

void FieldLine::answer(const uint8_t* frame, std::size_t length, Time now) {
  const bool rtu = schedule_.framing == Framing::rtu;
  // The whole request has come once its last byte has.
  const Time end = now + on_line(length);
  const std::size_t header = rtu ? 1 : 7;
  const std::size_t trailer = rtu ? 2 : 0;
  if (length < header + trailer + 5) return;
  if (rtu && host::crc16(frame, length - 2) != (frame[length - 2] | frame[length - 1] << 8)) {
    return;
  }
  const int slave = rtu ? frame[0] : frame[6];
  const uint8_t* pdu = frame + header;
  const std::size_t pdu_length = length - header - trailer;
  checker_.request(now, end, slave, pdu[0], host::word_at(pdu + 1), host::word_at(pdu + 3));
  const auto found = controllers_.find(slave);
  if (found == controllers_.end()) return;
  sim::Controller& controller = *found->second;
  const bool busy = busy_until_.count(slave) && busy_until_[slave] > end;
  const bool early =
      last_reply_.count(slave) && now < last_reply_[slave] + schedule_.controller_turnaround;
  const Fate fate = nemesis_.fate(slave, millis(end), busy, early);
  if (!fate.answered) {
    ++missed_[fate.why];
    return;
  }
  const Time answered_at = end + fate.latency;
  hold_values(slave, controller, pdu, answered_at);
  const auto reply = sim::respond(slave, pdu, pdu_length, controller, fate.fault, 4);
  if (!reply) return;
  note_write(slave, controller, pdu, answered_at);
  const auto bytes = rtu ? sim::rtu_frame(*reply) : sim::tcp_frame(*reply, frame);
  const Time arrives = answered_at + on_line(bytes.size());
  due_.insert({arrives, Due{answered_at, bytes, true}});
  busy_until_[slave] = arrives;
  last_reply_[slave] = arrives;
  if (fate.noise) {
    Due noise{arrives + on_line(3), {}, false};
    for (unsigned i = 0; i < fate.noise; ++i) noise.bytes.push_back(nemesis_.noise_byte());
    due_.insert({noise.start + on_line(noise.bytes.size()), noise});
  }
}

void FieldLine::hold_values(int slave, sim::Controller& c, const uint8_t* pdu, Time at) {
  if (pdu[0] != 3) return;
  const int address = host::word_at(pdu + 1);
  const int count = host::word_at(pdu + 3);
  if (!sim::Controller::in_map(address, count)) return;
  // Every read finds new values, so a reply taken for another request's
  // shows in what is published.
  for (int a = address; a < address + count; ++a) {
    if (written_.count({slave, a})) continue;
    const uint16_t value =
        mix16(schedule_.seed, static_cast<uint64_t>(slave), static_cast<uint64_t>(a), ++reads_);
    c.set(a, value);
    checker_.held(slave, a, at, value);
  }
}

void FieldLine::note_write(int slave, sim::Controller& c, const uint8_t* pdu, Time at) {
  if (pdu[0] != 6 && pdu[0] != 16) return;
  const int address = host::word_at(pdu + 1);
  const int count = pdu[0] == 6 ? 1 : host::word_at(pdu + 3);
  for (int a = address; a < address + count; ++a) {
    // Taken only when the controller holds the value now.
    const uint16_t want =
        pdu[0] == 6 ? host::word_at(pdu + 3) : host::word_at(pdu + 6 + 2 * (a - address));
    if (c.get(a) != want) continue;
    written_[{slave, a}] = true;
    checker_.write_taken(slave, a, want);
    checker_.held(slave, a, at, want);
  }
}

}  // namespace field
