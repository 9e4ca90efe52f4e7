// What the simulator does on the line beside answering: the echo of a
// half-duplex adapter, no answer to a host at another speed, requests lost
// within the turnaround after a reply, noise between frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "controller.h"
#include "faults.h"
#include "file_descriptor.h"
#include "line_framing.h"
#include "real_loop.h"
#include "requests.h"
#include "responder.h"
#include "server.h"
#include "wire_link.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The frame of a read of one register of slave 1.
Bytes read_frame(int address) {
  sim::Reply request;
  request.unit = 1;
  request.pdu = {3, static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), 0, 1};
  return sim::rtu_frame(request);
}

// The reply frame of slave 1 to a read of one register holding `value`.
Bytes reply_frame(uint16_t value) {
  sim::Reply reply;
  reply.unit = 1;
  reply.pdu = {3, 2, static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  return sim::rtu_frame(reply);
}

// A host's end of the pseudo-terminal, raw, at 9600 baud.
class RawHost {
 public:
  explicit RawHost(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) {
    termios tios{};
    if (!fd_.valid() || tcgetattr(fd_.get(), &tios) != 0) throw std::runtime_error("open");
    cfmakeraw(&tios);
    cfsetspeed(&tios, B9600);
    tcsetattr(fd_.get(), TCSANOW, &tios);
  }
  void send(const Bytes& bytes) {
    ASSERT_EQ(::write(fd_.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What has arrived, without waiting.
  Bytes available() {
    Bytes all;
    uint8_t buffer[256];
    ssize_t n;
    while ((n = ::read(fd_.get(), buffer, sizeof buffer)) > 0)
      all.insert(all.end(), buffer, buffer + n);
    return all;
  }
  // Waits up to `timeout` for `count` bytes; what came.
  Bytes take(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p = {fd_.get(), POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const auto more = available();
      got.insert(got.end(), more.begin(), more.end());
    }
    return got;
  }

 private:
  host::FileDescriptor fd_;  // the terminal
};

// The lines a server logs, kept for the test.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex);
      lines.push_back(line);
    };
  }
  bool has(const std::string& part) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(SimLine, SpeedIsReadFromTheTerminal) {
  struct Case {
    speed_t code;
    bool two_stop_bits;
    int baud;  // 0: none
    int stop_bits;
  } cases[] = {{B9600, false, 9600, 1},     {B19200, true, 19200, 2}, {B1200, false, 1200, 1},
               {B921600, false, 921600, 1}, {B50, false, 0, 0},       {B0, false, 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE("baud " + std::to_string(c.baud) + ", stop bits " + std::to_string(c.stop_bits));
    termios tios{};
    cfsetospeed(&tios, c.code);
    if (c.two_stop_bits) tios.c_cflag |= CSTOPB;
    const auto seen = sim::speed_of(tios);
    ASSERT_EQ(seen.has_value(), c.baud != 0);
    if (seen) {
      EXPECT_EQ(seen->baud, c.baud);
      EXPECT_EQ(seen->stop_bits, c.stop_bits);
    }
  }
}

// With the echo the request comes back whole before the reply; without it
// the reply alone.
TEST(SimLine, EchoComesBeforeTheReply) {
  for (bool echo : {false, true}) {
    SCOPED_TRACE(echo ? "echo" : "no echo");
    sim::Controller controller;
    controller.set(4, 0x1234);
    sim::FaultPlan faults;
    sim::ServeOptions options;
    options.echo = echo;
    auto server = sim::Server::on_pty(controller, faults, options);
    server->start();
    RawHost host(server->where());
    host.send(read_frame(4));
    ASSERT_TRUE(server->wait_handled(1, 5s));
    Bytes expected = echo ? read_frame(4) : Bytes{};
    const auto reply = reply_frame(0x1234);
    expected.insert(expected.end(), reply.begin(), reply.end());
    EXPECT_EQ(host.take(expected.size(), 5s), expected);
  }
}

// A strict simulator answers a host at its own speed and stop bits only;
// the refusal is told once while it lasts.
TEST(SimLine, StrictFramingAnswersItsOwnSpeedOnly) {
  struct Case {
    bool strict;
    int baud;
    int stop_bits;
    bool answered;
  } cases[] = {{true, 19200, 1, true},  {true, 9600, 1, false}, {true, 19200, 2, false},
               {true, 38400, 1, false}, {false, 9600, 1, true}, {false, 19200, 2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.strict ? "strict, " : "") + "host at " + std::to_string(c.baud) +
                 " with " + std::to_string(c.stop_bits) + " stop bits");
    sim::Controller controller;
    sim::FaultPlan faults;
    Log log;
    sim::ServeOptions options;
    options.baud = 19200;
    options.strict_framing = c.strict;
    options.log = log.sink();
    auto server = sim::Server::on_pty(controller, faults, options);
    server->start();
    host::SerialSettings serial;
    serial.device = server->where();
    serial.baud = c.baud;
    serial.stop_bits = c.stop_bits;
    host::LinkOptions quick;
    quick.response_timeout = 150ms;
    host::RtuLink link(drelk_test::real_loop(), serial, quick);
    for (int round = 0; round < 2; ++round) {
      const auto out = link.transact(drelk_test::read(4, 1));
      EXPECT_EQ(out.ok(), c.answered) << out.detail;
      ASSERT_TRUE(server->wait_handled(round + 1, 5s));
    }
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_EQ(log.lines.size(), c.answered ? 0u : 1u);
    if (!c.answered) {
      EXPECT_EQ(log.lines[0], "the host's line is at " + sim::speed_text({c.baud, c.stop_bits}) +
                                  ", not 19200 baud, 1 stop bit: no answer");
    }
  }
}

// A request right after a reply is lost; one sent once the turnaround has
// passed since that reply is answered.
TEST(SimLine, RequestWithinTheTurnaroundIsLost) {
  constexpr auto turnaround = 60ms;
  sim::Controller controller;
  controller.set(4, 7);
  sim::FaultPlan faults;
  Log log;
  sim::ServeOptions options;
  options.turnaround = turnaround;
  options.log = log.sink();
  auto server = sim::Server::on_pty(controller, faults, options);
  server->start();
  RawHost host(server->where());
  const auto reply = reply_frame(7);
  // Before the first request, so before the reply the turnaround counts from.
  const auto first_sent = std::chrono::steady_clock::now();
  host.send(read_frame(4));
  ASSERT_EQ(host.take(reply.size(), 5s), reply);
  host.send(read_frame(4));
  ASSERT_TRUE(server->wait_handled(2, 5s));
  EXPECT_TRUE(host.available().empty());
  EXPECT_TRUE(log.has("ms after the last reply, within 60 ms: lost"));
  // Asked again until answered: the answer comes, and not before the
  // turnaround has passed since the first reply.
  Bytes got;
  const auto until = first_sent + 10s;
  while (got.empty() && std::chrono::steady_clock::now() < until) {
    host.send(read_frame(4));
    got = host.take(reply.size(), 20ms);
  }
  EXPECT_EQ(got, reply);
  EXPECT_GE(std::chrono::steady_clock::now() - first_sent, turnaround);
}

// Noise follows a reply when drawn, 1 to 8 bytes as the log tells; the reply
// stays whole, and the next reply comes after exactly that much noise.
TEST(SimLine, NoiseFollowsTheReply) {
  for (double share : {0.0, 1.0}) {
    SCOPED_TRACE("noise " + std::to_string(share));
    sim::Controller controller;
    controller.set(4, 0x0102);
    sim::FaultShares shares;
    shares.noise = share;
    sim::FaultPlan faults(shares);
    Log log;
    sim::ServeOptions options;
    options.log = log.sink();
    auto server = sim::Server::on_pty(controller, faults, options);
    server->start();
    RawHost host(server->where());
    const auto reply = reply_frame(0x0102);
    for (uint64_t n = 1; n <= 3; ++n) {
      host.send(read_frame(4));
      ASSERT_TRUE(server->wait_handled(n, 5s));
      std::size_t noise = 0;
      {
        std::lock_guard<std::mutex> lock(log.mutex);
        ASSERT_EQ(log.lines.size(), share == 0 ? 0u : n);
        if (share != 0) noise = std::stoul(log.lines.back().substr(std::string("noise: ").size()));
      }
      if (share != 0) {
        EXPECT_GE(noise, 1u);
        EXPECT_LE(noise, 8u);
      }
      const auto got = host.take(reply.size() + noise, 5s);
      ASSERT_EQ(got.size(), reply.size() + noise);
      EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(reply.size())), reply);
    }
  }
}

}  // namespace
