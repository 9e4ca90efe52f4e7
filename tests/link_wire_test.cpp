// The link's own handling of the line: the echo of a half-duplex adapter
// told from a reply, the one check before a request goes out, the silence
// and turnaround kept on a real pseudo-terminal, and the RS-485 mode and
// RTS direction through the seam for the port's ioctls.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "event_loop.h"
#include "file_descriptor.h"
#include "frame.h"
#include "reply.h"
#include "requests.h"
#include "wire_link.h"

namespace {

using namespace std::chrono_literals;
using drelk_test::read;
using drelk_test::write1;
using host::EchoCheck;
using host::EchoMode;
using host::Failure;
using Clock = host::EventLoop::Clock;

std::vector<uint8_t> rtu(const host::Request& request) {
  return host::kRtuFraming.frame(request.slave, 0, host::request_pdu(request));
}

// The RTU frame of slave 1's reply with `pdu`.
std::vector<uint8_t> reply(const std::vector<uint8_t>& pdu) {
  return host::kRtuFraming.frame(1, 0, pdu);
}

std::vector<uint8_t> join(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// What the start of the received bytes is taken for, in each mode.
TEST(Echo, EchoesAreToldFromReplies) {
  const auto r = read(0, 1);
  const auto q = rtu(r);
  const auto answer = reply({3, 2, 0, 42});
  const auto w = write1(290, 265);
  const auto wq = rtu(w);  // a single write is answered with its own bytes
  struct Case {
    const char* what;
    EchoMode mode;
    bool seen;
    host::Request request;
    std::vector<uint8_t> frame, in;
    EchoCheck::State state;
  };
  const Case cases[] = {
      {"off: never an echo", EchoMode::off, false, r, q, q, EchoCheck::none},
      {"the echo arriving",
       EchoMode::automatic,
       false,
       r,
       q,
       {q.begin(), q.begin() + 3},
       EchoCheck::pending},
      {"the echo whole", EchoMode::automatic, false, r, q, q, EchoCheck::echo},
      {"echo and reply", EchoMode::automatic, false, r, q, join(q, answer), EchoCheck::echo},
      {"a reply alone", EchoMode::automatic, false, r, q, answer, EchoCheck::none},
      {"a write's reply on a line not known to echo", EchoMode::automatic, false, w, wq, wq,
       EchoCheck::none},
      {"a write's echo on a line known to echo", EchoMode::automatic, true, w, wq, wq,
       EchoCheck::echo},
      {"on: a reply where the echo was due", EchoMode::on, false, r, q, answer,
       EchoCheck::mismatch},
      {"on: the echo", EchoMode::on, false, r, q, join(q, answer), EchoCheck::echo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const EchoCheck e =
        host::check_echo(c.mode, c.seen, c.request, c.frame, c.in.data(), c.in.size());
    EXPECT_EQ(e.state, c.state);
    if (c.state == EchoCheck::echo) {
      EXPECT_EQ(e.length, c.frame.size());
    }
  }
}

// A multiple write's reply shares its first six bytes with the request; it
// is whole before the request's length and is taken as the reply.
TEST(Echo, AWholeReplySharingTheRequestsStartIsNoEcho) {
  const auto r = drelk_test::write_n(10, {1, 2});
  const auto q = rtu(r);
  const auto answer = reply({16, 0, 10, 0, 2});
  ASSERT_TRUE(std::equal(answer.begin(), answer.begin() + 6, q.begin()));
  const auto e = host::check_echo(EchoMode::automatic, false, r, q, answer.data(), answer.size());
  EXPECT_EQ(e.state, EchoCheck::none);
}

// A hold as expected: none where `reason` is null.
void expect_hold(const host::SendHold& hold, const char* reason, Clock::time_point until) {
  if (!reason) {
    EXPECT_EQ(hold.reason, nullptr);
    return;
  }
  ASSERT_NE(hold.reason, nullptr);
  EXPECT_STREQ(hold.reason, reason);
  EXPECT_EQ(hold.until, until);
}

// The one check before a request goes out, and what it waits for.
TEST(SendHold, ARequestWaitsForTheConnectionTheSilenceAndTheTurnaround) {
  const Clock::time_point t0{1s};
  struct Case {
    const char* what;
    bool connecting;
    Clock::time_point quiet_since;
    Clock::time_point turnaround_until;
    const char* reason;  // null: may send
    Clock::time_point until;
  };
  const Case cases[] = {
      {"a quiet line", false, t0 - 10ms, t0 - 1ms, nullptr, {}},
      {"connecting", true, t0 - 10ms, t0 - 1ms, "connecting", t0},
      {"a byte just now", false, t0 - 1ms, t0 - 1ms, "silence", t0 + 3ms},
      {"turnaround after a reply", false, t0 - 10ms, t0 + 20ms, "turnaround", t0 + 20ms},
      {"turnaround longer than the silence", false, t0 - 1ms, t0 + 20ms, "turnaround", t0 + 20ms},
      {"silence longer than the turnaround", false, t0, t0 + 1ms, "silence", t0 + 4ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hold = host::send_hold(t0, c.connecting, c.quiet_since, 4ms, c.turnaround_until);
    expect_hold(hold, c.reason, c.until);
  }
}

// After a timeout its slave waits out the late window, the longest hold
// of all; a window over, or another slave's (none), holds nothing.
TEST(SendHold, ASlaveThatTimedOutWaitsOutItsLateWindow) {
  const Clock::time_point t0{1s};
  struct Case {
    const char* what;
    Clock::time_point quiet_since;
    Clock::time_point turnaround_until;
    Clock::time_point late_until;
    const char* reason;  // null: may send
    Clock::time_point until;
  };
  const Case cases[] = {
      {"no late window", t0 - 10ms, t0 - 1ms, {}, nullptr, {}},
      {"a window over", t0 - 10ms, t0 - 1ms, t0 - 1ms, nullptr, {}},
      {"a window open", t0 - 10ms, t0 - 1ms, t0 + 500ms, "late", t0 + 500ms},
      {"longer than the turnaround", t0, t0 + 20ms, t0 + 500ms, "late", t0 + 500ms},
      {"a late reply's turnaround after it", t0, t0 + 20ms, t0 + 10ms, "turnaround", t0 + 20ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto hold =
        host::send_hold(t0, false, c.quiet_since, 4ms, c.turnaround_until, c.late_until);
    expect_hold(hold, c.reason, c.until);
  }
}

// A pseudo-terminal pair whose controller side this test plays, on the
// same loop as the link: each request read there is answered by `answer`.
struct Peer {
  Peer(host::EventLoop& loop) : loop(loop) {
    master = host::FileDescriptor(posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!master.valid() || grantpt(master.get()) != 0 || unlockpt(master.get()) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return;
    }
    path = ptsname(master.get());
    loop.watch(master.get(), [this] { take(); });
  }
  ~Peer() { loop.unwatch(master.get()); }

  void take() {
    uint8_t buffer[512];
    const ssize_t n = ::read(master.get(), buffer, sizeof buffer);
    if (n <= 0) return;
    requests.emplace_back(buffer, buffer + n);
    arrived.push_back(Clock::now());
    const auto bytes = answer(requests.back());
    if (!bytes.empty() && ::write(master.get(), bytes.data(), bytes.size()) < 0) {
      ADD_FAILURE() << "cannot answer";
    }
    answered.push_back(Clock::now());
  }

  host::EventLoop& loop;
  host::FileDescriptor master;  // the controller's side
  std::string path;             // the link's side
  std::function<std::vector<uint8_t>(const std::vector<uint8_t>&)> answer;
  std::vector<std::vector<uint8_t>> requests;  // as they came
  std::vector<Clock::time_point> arrived;      // when each came
  std::vector<Clock::time_point> answered;     // when each was answered
};

// Carries a request on the loop and runs it until the outcome is there.
host::Outcome carry(host::EventLoop& loop, host::Link& link, const host::Request& request) {
  std::optional<host::Outcome> out;
  link.begin(request, [&](host::Outcome o) { out = std::move(o); });
  loop.run_until([&] { return out.has_value(); });
  return out.value_or(host::Outcome::fail(Failure::port, "loop ran dry"));
}

struct Wire : ::testing::Test {
  host::RealTime time;
  host::EventLoop loop{time};
  Peer peer{loop};

  std::unique_ptr<host::RtuLink> link(host::LinkOptions options, int baud = 9600) {
    options.response_timeout = std::max(options.response_timeout, 100ms);
    host::SerialSettings serial;
    serial.device = peer.path;
    serial.baud = baud;
    return std::make_unique<host::RtuLink>(loop, serial, options);
  }
};

// On the line, each mode with and without an adapter's echo: the echo is
// taken off and counted, a missing or other echo where one is due fails the
// exchange, and an echo where none is expected is read as a broken reply.
TEST_F(Wire, EchoModesOnTheLine) {
  const std::vector<uint8_t> registers = {3, 2, 0, 42};
  struct Case {
    const char* what;
    EchoMode mode;
    bool echoing;  // the adapter sends the request back
    bool garbled;  // its echo comes back changed (a collision)
    Failure failure;
    uint64_t echoes, mismatches;
  };
  const Case cases[] = {
      {"auto, echoing", EchoMode::automatic, true, false, Failure::none, 1, 0},
      {"auto, not echoing", EchoMode::automatic, false, false, Failure::none, 0, 0},
      {"on, echoing", EchoMode::on, true, false, Failure::none, 1, 0},
      {"on, not echoing", EchoMode::on, false, false, Failure::echo_mismatch, 0, 1},
      {"on, a collision", EchoMode::on, true, true, Failure::echo_mismatch, 0, 1},
      {"off, echoing: the echo read as a reply", EchoMode::off, true, false, Failure::crc, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.answer = [&](const std::vector<uint8_t>& request) {
      std::vector<uint8_t> out;
      if (c.echoing) out = request;
      if (c.garbled) out[2] ^= 0x40;
      return join(out, reply(registers));
    };
    host::LinkOptions options;
    options.echo = c.mode;
    auto l = link(options);
    const auto out = carry(loop, *l, read(0, 1));
    EXPECT_EQ(out.failure, c.failure) << out.detail;
    if (out.ok()) {
      EXPECT_EQ(out.registers, std::vector<uint16_t>{42});
    }
    EXPECT_EQ(l->counters().echoes, c.echoes);
    EXPECT_EQ(l->counters().echo_mismatches, c.mismatches);
  }
}

// Once the line is known to echo, a single write's echo (the same bytes
// as its reply) is not taken for the reply: the reply after it is.
TEST_F(Wire, ALineKnownToEchoWaitsForTheWritesReply) {
  peer.answer = [](const std::vector<uint8_t>& request) {
    const bool write = request[1] == 6;
    // The controller's reply to the write repeats it byte for byte.
    return join(request, write ? request : reply({3, 2, 0, 42}));
  };
  auto l = link({});
  ASSERT_TRUE(carry(loop, *l, read(0, 1)).ok());
  const auto out = carry(loop, *l, write1(290, 265));
  ASSERT_TRUE(out.ok()) << out.detail;
  EXPECT_EQ(out.registers, std::vector<uint16_t>{265});
  EXPECT_EQ(l->counters().echoes, 2u);
}

// A request follows the last reply only after the line's silence and the
// turnaround, whichever is longer, as the controller's side sees it.
TEST_F(Wire, ARequestWaitsForTheTurnaroundAfterAReply) {
  peer.answer = [](const std::vector<uint8_t>&) { return reply({3, 2, 0, 42}); };
  struct Case {
    int baud;
    std::chrono::milliseconds turnaround;
    std::chrono::microseconds least;  // from the reply's write to the next request
  };
  const Case cases[] = {
      {1200, 0ms, 29'166us},  // 3.5 characters at 1200 baud, after the reply's own 7
      {9600, 40ms, 40'000us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.baud) + " baud, turnaround " +
                 std::to_string(c.turnaround.count()) + " ms");
    peer.requests.clear();
    peer.arrived.clear();
    peer.answered.clear();
    host::LinkOptions options;
    options.turnaround = c.turnaround;
    auto l = link(options, c.baud);
    ASSERT_TRUE(carry(loop, *l, read(0, 1)).ok());
    ASSERT_TRUE(carry(loop, *l, read(0, 1)).ok());
    ASSERT_EQ(peer.arrived.size(), 2u);
    EXPECT_GE(peer.arrived[1] - peer.answered[0], c.least);
  }
}

// How long after its request a slave that timed out is not asked again:
// twice its exchange's timeout, and never less than twice the line's
// response timeout (a short probe's late reply is a slow controller's).
TEST(LateWindow, TwiceTheLongerOfItsTimeoutAndTheLines) {
  struct Case {
    std::chrono::milliseconds waited, response_timeout, window;
  };
  const Case cases[] = {{1000ms, 1000ms, 2000ms}, {70ms, 1000ms, 2000ms}, {3000ms, 1000ms, 6000ms}};
  for (const auto& c : cases) {
    SCOPED_TRACE("waited " + std::to_string(c.waited.count()) + " ms of " +
                 std::to_string(c.response_timeout.count()));
    EXPECT_EQ(host::late_window(c.waited, c.response_timeout), c.window);
  }
}

// A request's own response timeout is the one it waits, not the line's.
TEST_F(Wire, ARequestsOwnTimeoutOverridesTheLines) {
  peer.answer = [](const std::vector<uint8_t>&) { return std::vector<uint8_t>{}; };
  host::LinkOptions options;
  options.response_timeout = 10s;
  auto l = link(options);
  auto request = read(0, 1);
  request.timeout_ms = 30;
  const auto out = carry(loop, *l, request);
  EXPECT_EQ(out.failure, Failure::timeout);
  EXPECT_EQ(out.detail, "no reply within 30 ms");
}

// A reply that comes after its exchange timed out is never another's: the
// slave's next request waits for it (or its window), and it is dropped;
// another slave asked meanwhile gets its own reply, the late one dropped
// while its exchange waits on. The values tell the replies apart.
TEST_F(Wire, ALateReplyIsNeverTakenForAnothersAnswer) {
  struct Case {
    const char* what;
    int next_slave;  // asked after slave 1's timeout
  };
  const Case cases[] = {{"slave 1 again", 1}, {"slave 2", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.requests.clear();
    peer.arrived.clear();
    std::optional<Clock::time_point> late_sent;
    peer.answer = [&](const std::vector<uint8_t>& request) -> std::vector<uint8_t> {
      if (peer.requests.size() == 1) {
        // The first request is answered 80 ms late, its value 280.
        loop.after(80ms, [&] {
          const auto late = reply({3, 2, 0x01, 0x18});
          if (::write(peer.master.get(), late.data(), late.size()) < 0) ADD_FAILURE();
          late_sent = Clock::now();
        });
        return {};
      }
      return host::kRtuFraming.frame(request[0], 0, {3, 2, 0x01, 0x20});  // 288
    };
    host::LinkOptions options;
    options.response_timeout = 1000ms;
    auto l = link(options);
    auto first = read(290, 1);
    first.timeout_ms = 30;
    ASSERT_EQ(carry(loop, *l, first).failure, Failure::timeout);
    auto next = read(288, 1);
    next.slave = c.next_slave;
    const auto out = carry(loop, *l, next);
    ASSERT_TRUE(out.ok()) << out.detail;
    EXPECT_EQ(out.registers, std::vector<uint16_t>{288});
    loop.run_until([&] { return late_sent.has_value(); });
    ASSERT_EQ(peer.arrived.size(), 2u);
    if (c.next_slave == 1) {
      EXPECT_GT(peer.arrived[1], *late_sent) << "asked only after its late reply";
    }
    // Dropped once, when it came; counted whichever exchange it met.
    loop.run_until([&] { return l->counters().late_replies > 0; });
    EXPECT_EQ(l->counters().late_replies, 1u);
    EXPECT_EQ(l->counters().replies, 1u);
  }
}

// A gateway's port on the loopback, refusing connections until it listens;
// then it answers every read with one register, 288.
struct Gateway {
  explicit Gateway(host::EventLoop& loop) : loop(loop) {
    socket = host::FileDescriptor(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&at), &length) != 0) {
      ADD_FAILURE() << "no loopback port";
    }
    port = std::to_string(ntohs(at.sin_port));
  }
  ~Gateway() {
    loop.unwatch(socket.get());
    if (client.valid()) loop.unwatch(client.get());
  }
  void listen() {
    ASSERT_EQ(::listen(socket.get(), 1), 0);
    loop.watch(socket.get(), [this] {
      client = host::FileDescriptor(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
      loop.watch(client.get(), [this] { answer(); });
    });
  }
  void answer() {
    uint8_t request[260];
    const ssize_t n = ::read(client.get(), request, sizeof request);
    if (n < 12) return;
    const auto reply = host::kTcpFraming.frame(request[6], uint16_t(request[0] << 8 | request[1]),
                                               {3, 2, 1, 0x20});
    if (::write(client.get(), reply.data(), reply.size()) < 0) ADD_FAILURE();
  }

  host::EventLoop& loop;
  host::FileDescriptor socket;  // bound; listening once listen() is called
  host::FileDescriptor client;  // the link's connection, once accepted
  std::string port;             // on 127.0.0.1
};

// A gateway away refuses connections: the link is told down once, its
// attempts back off from half a second, doubling to the cap, a refused
// connection is never the port back, and the port is told back once it
// has carried an exchange, with the count of attempts.
TEST(TcpReconnect, RefusedConnectionsBackOffAndTheReturnIsToldOnce) {
  host::RealTime time;
  host::EventLoop loop{time};
  Gateway gateway(loop);
  host::Link::Clock::time_point now{};
  host::LinkOptions options;
  options.now = [&] { return now; };
  options.reopen_max = 2s;
  host::TcpLink link(loop, "127.0.0.1", gateway.port, options);
  std::vector<std::string> notices;
  link.set_notice([&](const std::string& line) { notices.push_back(line); });
  // Attempts fall due at 0, 0.5, 1.5, 3.5, 5.5 and 7.5 s; asked more often.
  for (const auto at : {0ms, 400ms, 500ms, 1000ms, 1500ms, 3000ms, 3500ms, 5000ms, 5500ms}) {
    now = host::Link::Clock::time_point(at);
    SCOPED_TRACE("at " + std::to_string(at.count()) + " ms");
    EXPECT_EQ(carry(loop, link, read(288, 1)).failure, Failure::port);
  }
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "127.0.0.1:" + gateway.port +
                            " failed (connect: connection refused); reopening in 0.5 s, then less "
                            "often, up to every 2 s");
  gateway.listen();
  now = host::Link::Clock::time_point(7500ms);
  const auto back = carry(loop, link, read(288, 1));
  ASSERT_TRUE(back.ok()) << back.detail;
  EXPECT_EQ(back.registers, std::vector<uint16_t>{288});
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], "127.0.0.1:" + gateway.port + " open after 5 failed attempts in 7.5 s");
  EXPECT_EQ(link.counters().reconnects, 0u) << "never open before";
}

// Keeps what the link taps.
struct Tapped : host::FrameTap {
  void frame(const host::CapturedFrame& f) override { frames.push_back(f); }
  std::vector<host::CapturedFrame> frames;  // in the order tapped
};

// Each exchange leaves its request and what came back, the echo taken off,
// both with the exchange's outcome; a silent slave leaves the request alone.
TEST_F(Wire, TheTapHearsBothWaysWithTheOutcome) {
  const auto good = reply({3, 2, 0, 42});
  auto bad_crc = good;
  bad_crc.back() ^= 0xff;
  const auto exception = reply({0x83, 2});
  struct Case {
    const char* what;
    bool echoing;
    std::vector<uint8_t> answer;
    Failure outcome;
  };
  const Case cases[] = {
      {"a reply", false, good, Failure::none},
      {"a reply after the echo", true, good, Failure::none},
      {"silence", false, {}, Failure::timeout},
      {"a bad checksum", false, bad_crc, Failure::crc},
      {"an exception", false, exception, Failure::exception},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    peer.answer = [&](const std::vector<uint8_t>& request) {
      return join(c.echoing ? request : std::vector<uint8_t>{}, c.answer);
    };
    Tapped tap;
    host::LinkOptions options;
    options.tap = &tap;
    options.response_timeout = 100ms;
    auto l = link(options);
    const auto request = read(0, 1);
    const auto before = Clock::now();
    EXPECT_EQ(carry(loop, *l, request).failure, c.outcome);
    ASSERT_EQ(tap.frames.size(), c.answer.empty() ? 1u : 2u);
    const auto& sent = tap.frames[0];
    EXPECT_FALSE(sent.reply);
    EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin(), sent.bytes.begin() + sent.kept()),
              rtu(request));
    EXPECT_GE(
        sent.time_us,
        std::chrono::duration_cast<std::chrono::microseconds>(before.time_since_epoch()).count());
    for (const auto& f : tap.frames) {
      EXPECT_EQ(f.slave, 1);
      EXPECT_EQ(f.outcome, c.outcome);
    }
    if (c.answer.empty()) continue;
    const auto& back = tap.frames[1];
    EXPECT_TRUE(back.reply);
    EXPECT_EQ(std::vector<uint8_t>(back.bytes.begin(), back.bytes.begin() + back.kept()), c.answer);
    EXPECT_GE(back.time_us, sent.time_us);
  }
}

// Stands for a serial driver's RS-485 and modem-line ioctls.
struct FakeControl : host::PortControl {
  int set_rs485(int, serial_rs485& mode) override {
    if (refuse) {
      errno = ENOTTY;
      return -1;
    }
    kept = mode;
    kept.flags &= ~drop;
    return 0;
  }
  int get_rs485(int, serial_rs485& mode) override {
    mode = kept;
    return 0;
  }
  int get_modem(int, int& bits) override {
    bits = modem;
    return 0;
  }
  int set_modem(int, int bits) override {
    modem = bits;
    calls.push_back(bits & TIOCM_RTS ? "rts up" : "rts down");
    return 0;
  }
  int drain(int) override {
    calls.push_back("drain");
    return 0;
  }

  bool refuse = false;             // the driver has no RS-485 mode
  uint32_t drop = 0;               // flags it takes the call for and leaves off
  serial_rs485 kept{};             // the mode as it holds it
  int modem = 0;                   // the modem lines
  std::vector<std::string> calls;  // modem and drain calls, in order
};

// The RS-485 mode is set as asked and read back; a driver that refuses it
// or drops a flag leaves the port unopened, with the port and the flag
// named.
TEST_F(Wire, Rs485ModeIsSetAndCheckedFlagByFlag) {
  struct Case {
    const char* what;
    bool refuse;
    uint32_t drop;
    std::string refusal;  // empty: opened
  };
  const Case cases[] = {
      {"taken", false, 0, ""},
      {"refused", true, 0, " refuses rs-485 mode: inappropriate ioctl for device"},
      {"rts_on_send dropped", false, SER_RS485_RTS_ON_SEND, " drops rs-485 flag rts_on_send"},
      {"rx_during_tx dropped", false, SER_RS485_RX_DURING_TX, " drops rs-485 flag rx_during_tx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeControl control;
    control.refuse = c.refuse;
    control.drop = c.drop;
    host::LinkOptions options;
    options.control = &control;
    options.rs485 = host::Rs485Settings{};
    options.rs485->rx_during_tx = true;
    options.rs485->delay_after_send_ms = 2;
    auto l = link(options);
    EXPECT_EQ(l->open(), c.refusal.empty());
    EXPECT_EQ(l->refusal(), c.refusal.empty() ? "" : peer.path + c.refusal);
    if (c.refusal.empty()) {
      EXPECT_EQ(control.kept.flags,
                SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RX_DURING_TX);
      EXPECT_EQ(control.kept.delay_rts_after_send, 2u);
    }
  }
}

// No pseudo-terminal has an RS-485 mode or modem lines: the kernel's
// refusal is named with the port, a refusal the start stops at.
TEST_F(Wire, APseudoTerminalRefusesRs485AndRts) {
  struct Case {
    const char* what;
    std::optional<host::Rs485Settings> rs485;
    host::RtsDirection rts;
    std::string refusal;
  } cases[] = {
      {"rs-485", host::Rs485Settings{}, host::RtsDirection::none, " refuses rs-485 mode"},
      {"rts up", std::nullopt, host::RtsDirection::up,
       " cannot drive RTS: inappropriate ioctl for device"},
      {"rts down", std::nullopt, host::RtsDirection::down,
       " cannot drive RTS: inappropriate ioctl for device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::LinkOptions options;
    options.rs485 = c.rs485;
    options.rts = c.rts;
    auto l = link(options);
    EXPECT_FALSE(l->open());
    EXPECT_EQ(l->refusal().rfind(peer.path + c.refusal, 0), 0u) << l->refusal();
  }
}

// RTS driven by the host: raised (or lowered) for the request, turned back
// once the last bit has left, the reply read with the line turned.
TEST_F(Wire, RtsIsTurnedAroundEachRequest) {
  peer.answer = [](const std::vector<uint8_t>&) { return reply({3, 2, 0, 42}); };
  struct Case {
    host::RtsDirection direction;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {host::RtsDirection::up, {"rts down", "rts up", "drain", "rts down"}},
      {host::RtsDirection::down, {"rts up", "rts down", "drain", "rts up"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction == host::RtsDirection::up ? "up" : "down");
    FakeControl control;
    host::LinkOptions options;
    options.control = &control;
    options.rts = c.direction;
    auto l = link(options);
    ASSERT_TRUE(carry(loop, *l, read(0, 1)).ok());
    EXPECT_EQ(control.calls, c.calls);  // the first: the receiving level at open
  }
}

}  // namespace
