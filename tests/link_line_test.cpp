// The link's own framing on real descriptors: RTU on a pseudo-terminal pair
// and TCP on the loopback, against the simulator.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "controller.h"
#include "faults.h"
#include "real_loop.h"
#include "requests.h"
#include "server.h"
#include "wire_link.h"

namespace {

using namespace std::chrono_literals;
using drelk_test::read;
using drelk_test::write1;
using host::Failure;
using host::Request;

// A simulator on a pseudo-terminal and an RTU link to it, with a clock the
// test moves for the reopen back-off.
class RtuLine : public ::testing::Test {
 protected:
  RtuLine() {
    controller.freeze(true);
    server = sim::Server::on_pty(controller, faults, {});
    server->start();
    link = make_link(server->where());
  }

  std::unique_ptr<host::RtuLink> make_link(const std::string& path) {
    host::LinkOptions options;
    options.response_timeout = 150ms;
    options.now = [this] { return now; };
    return std::make_unique<host::RtuLink>(drelk_test::real_loop(), host::SerialSettings{path},
                                           options);
  }

  static sim::FaultShares shares() {
    sim::FaultShares s;
    s.late_by = 400ms;  // well past the link's response timeout
    return s;
  }

  sim::Controller controller;
  sim::FaultPlan faults{shares()};
  std::unique_ptr<sim::Server> server;
  host::Link::Clock::time_point now = host::Link::Clock::now();
  std::unique_ptr<host::RtuLink> link;
};

// Reads give the controller's registers; writes land and echo.
TEST_F(RtuLine, ReadsAndWritesReachTheController) {
  controller.set(4, 256);
  controller.set(13, 0x0005);
  auto global = link->transact(read(0, 14));
  ASSERT_TRUE(global.ok()) << global.detail;
  ASSERT_EQ(global.registers.size(), 14u);
  EXPECT_EQ(global.registers[4], 256);
  EXPECT_EQ(global.registers[13], 5);

  auto single = link->transact(write1(290, 265));
  ASSERT_TRUE(single.ok()) << single.detail;
  EXPECT_EQ(single.registers, std::vector<uint16_t>{265});
  EXPECT_EQ(controller.get(290), 265);

  auto multiple = link->transact({Request::WriteMultiple, 9, 3, {1, 2, 0}, 0});
  ASSERT_TRUE(multiple.ok()) << multiple.detail;
  EXPECT_EQ(multiple.registers, (std::vector<uint16_t>{16, 3}));
  EXPECT_EQ(controller.get(10), 2);

  // Outside the map, and a register that is no setting.
  EXPECT_EQ(link->transact(read(14, 1)).exception_code, 2);
  EXPECT_EQ(link->transact(write1(4, 1)).exception_code, 2);
  EXPECT_EQ(link->counters().replies, 3u);
  EXPECT_EQ(link->counters().exceptions.at(2), 2u);
}

// Each line fault is classified and counted, and the next request is
// answered as if nothing had happened. A reply that repeats another
// request's slave, count or value is taken for a late reply to that one:
// dropped, and its exchange waits on until its timeout.
TEST_F(RtuLine, FaultsAreClassifiedAndTheLineRecovers) {
  struct Case {
    sim::Fault fault;
    Request request;
    Failure failure;
  } cases[] = {
      {sim::Fault::drop, read(0, 14), Failure::timeout},
      {sim::Fault::bad_crc, read(0, 14), Failure::crc},
      {sim::Fault::exception, read(0, 14), Failure::exception},
      {sim::Fault::wrong_slave, read(0, 14), Failure::timeout},
      {sim::Fault::short_reply, read(272, 15), Failure::timeout},
      {sim::Fault::wrong_echo, write1(290, 7), Failure::timeout},
  };
  uint64_t handled = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("fault ") + sim::fault_name(c.fault));
    faults.inject(c.fault);
    auto out = link->transact(c.request);
    EXPECT_EQ(out.failure, c.failure) << out.detail;
    ASSERT_TRUE(server->wait_handled(++handled, 2s));
    auto next = link->transact(read(272, 15));
    EXPECT_TRUE(next.ok()) << next.detail;
    ASSERT_TRUE(server->wait_handled(++handled, 2s));
  }
  const auto& n = link->counters();
  EXPECT_EQ(n.requests, 12u);
  EXPECT_EQ(n.replies, 6u);
  EXPECT_EQ(n.timeouts, 4u);
  EXPECT_EQ(n.crc_errors, 1u);
  EXPECT_EQ(n.exceptions.at(4), 1u);
  EXPECT_EQ(n.wrong_slave, 0u);
  EXPECT_EQ(n.bad_replies, 0u);
  EXPECT_EQ(n.late_replies, 3u);
}

// A reply that comes after its request timed out is flushed, not taken as
// the answer to the next request.
TEST_F(RtuLine, LateReplyIsNotTakenForTheNext) {
  controller.set(290, 111);
  controller.set(291, 222);
  faults.inject(sim::Fault::late);
  EXPECT_EQ(link->transact(read(290, 1)).failure, Failure::timeout);
  ASSERT_TRUE(server->wait_handled(1, 3s));  // the late [111] is on the line now
  auto next = link->transact(read(291, 1));
  ASSERT_TRUE(next.ok()) << next.detail;
  EXPECT_EQ(next.registers, std::vector<uint16_t>{222});
}

// An exchange of its own timeout waits that long, and the line's own
// timeout is back for the next: a reply 400 ms late misses a 150 ms probe
// and is taken within the line's 1000 ms.
TEST_F(RtuLine, ExchangeTimeoutHoldsForThatExchangeOnly) {
  host::LinkOptions options;
  options.response_timeout = 1000ms;
  host::RtuLink patient(drelk_test::real_loop(), host::SerialSettings{server->where()}, options);
  controller.set(290, 111);
  struct Case {
    int timeout_ms;  // of the request; 0 the line's own
    bool answered;
  } cases[] = {{150, false}, {0, true}, {150, false}, {0, true}};
  uint64_t handled = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("timeout_ms " + std::to_string(c.timeout_ms));
    faults.inject(sim::Fault::late);
    auto request = read(290, 1);
    request.timeout_ms = c.timeout_ms;
    const auto out = patient.transact(request);
    ASSERT_TRUE(server->wait_handled(++handled, 3s));  // a late reply is on the line now
    EXPECT_EQ(out.ok(), c.answered) << out.detail;
    if (!c.answered) {
      EXPECT_EQ(out.detail, "no reply within 150 ms");
    }
  }
}

// A second link on the same port is refused while the first holds it.
TEST_F(RtuLine, PortIsExclusive) {
  ASSERT_TRUE(link->open());
  auto second = make_link(server->where());
  EXPECT_FALSE(second->open());
  EXPECT_NE(second->last_error().find("in use"), std::string::npos) << second->last_error();
  link.reset();
  now += 1s;  // past the refused link's back-off
  EXPECT_TRUE(second->open());
}

// A port that goes away is closed and reopened with a growing back-off,
// without the link ever blocking; it comes back when the port does.
TEST_F(RtuLine, LostPortIsReopenedWithBackOff) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("drelk-line-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const auto port = dir / "ttyUSB0";
  std::filesystem::create_symlink(server->where(), port);
  link = make_link(port.string());
  std::vector<std::string> notices;
  link->set_notice([&](const std::string& line) { notices.push_back(line); });
  ASSERT_TRUE(link->transact(read(0, 14)).ok());

  // The adapter is unplugged: its terminal closes and its node goes away
  // (the number of the old terminal may soon be another test's).
  server.reset();
  std::filesystem::remove(port);
  EXPECT_EQ(link->transact(read(0, 14)).failure, Failure::port);
  EXPECT_FALSE(link->is_open());
  // Before the back-off has passed nothing is tried.
  EXPECT_EQ(link->transact(read(0, 14)).failure, Failure::port);
  ASSERT_EQ(notices.size(), 1u);  // told once, when it went
  EXPECT_NE(notices[0].find("; reopening in 0.5 s, then less often, up to every 30 s"),
            std::string::npos)
      << notices[0];
  now += 600ms;
  EXPECT_FALSE(link->open());  // tried: still gone; next try in a second
  now += 600ms;
  EXPECT_FALSE(link->open());  // not yet
  now += 500ms;
  EXPECT_FALSE(link->open());  // tried again; the next pause is two seconds
  EXPECT_EQ(notices.size(), 1u);

  server = sim::Server::on_pty(controller, faults, {});  // plugged in again
  server->start();
  std::filesystem::create_symlink(server->where(), port);
  now += 1900ms;
  EXPECT_EQ(link->transact(read(0, 14)).failure, Failure::port);  // not tried yet
  now += 100ms;
  ASSERT_TRUE(link->transact(read(0, 14)).ok()) << link->last_error();
  EXPECT_EQ(link->counters().reconnects, 1u);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1], port.string() + " open again after 3 failed attempts in 3.7 s");
  std::filesystem::remove_all(dir);
}

// Each request goes to the slave it names: the one the simulator serves
// answers, another stays silent, and one past the RTU range never reaches
// the line.
TEST(RtuSlaves, EachRequestGoesToItsOwnSlave) {
  sim::Controller controller;
  controller.freeze(true);
  controller.set(4, 77);
  sim::FaultPlan faults;
  sim::ServeOptions serve;
  serve.slave = 5;
  auto server = sim::Server::on_pty(controller, faults, serve);
  server->start();
  host::LinkOptions options;
  options.response_timeout = 150ms;
  host::RtuLink link(drelk_test::real_loop(), host::SerialSettings{server->where()}, options);
  EXPECT_EQ(link.describe(5), "RTU " + server->where() + " 9600 8N1, slave 5");
  struct Case {
    int slave;
    Failure failure;
  } cases[] = {
      {5, Failure::none},
      {248, Failure::invalid},
      // Last: a slave takes the frame after another slave's request for
      // that slave's answer, and ignores it.
      {1, Failure::timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("slave " + std::to_string(c.slave));
    Request request = read(4, 1);
    request.slave = c.slave;
    const auto out = link.transact(request);
    EXPECT_EQ(out.failure, c.failure) << out.detail;
    if (out.ok()) {
      EXPECT_EQ(out.registers, std::vector<uint16_t>{77});
    }
  }
}

// TCP: the same requests; a timed-out exchange keeps the connection, and a
// late reply, naming an earlier transaction, is never taken for the next.
TEST(TcpLine, ATimeoutKeepsTheConnectionAndALateReplyIsDropped) {
  sim::Controller controller;
  controller.freeze(true);
  controller.set(4352, 9);
  controller.set(290, 111);
  controller.set(291, 222);
  sim::FaultShares shares;
  shares.late_by = 200ms;
  sim::FaultPlan faults(shares);
  auto server = sim::Server::on_tcp("127.0.0.1", "0", controller, faults, {});
  server->start();
  const auto where = server->where();
  const auto colon = where.rfind(':');
  host::LinkOptions options;
  options.response_timeout = 150ms;
  host::TcpLink link(drelk_test::real_loop(), where.substr(0, colon), where.substr(colon + 1),
                     options);

  auto meter = link.transact(read(4352, 12));
  ASSERT_TRUE(meter.ok()) << meter.detail;
  EXPECT_EQ(meter.registers[0], 9);
  faults.inject(sim::Fault::drop);
  EXPECT_EQ(link.transact(read(0, 14)).failure, Failure::timeout);
  faults.inject(sim::Fault::wrong_slave);
  EXPECT_EQ(link.transact(read(0, 14)).failure, Failure::wrong_slave);
  faults.inject(sim::Fault::late);
  EXPECT_EQ(link.transact(read(290, 1)).failure, Failure::timeout);
  // Sent before the late [111] comes: that one names the transaction before.
  auto next = link.transact(read(291, 1));
  ASSERT_TRUE(next.ok()) << next.detail;
  EXPECT_EQ(next.registers, std::vector<uint16_t>{222});
  auto single = link.transact(write1(290, 265));
  ASSERT_TRUE(single.ok()) << single.detail;
  EXPECT_EQ(controller.get(290), 265);
  EXPECT_EQ(link.counters().reconnects, 0u);
  EXPECT_EQ(link.counters().port_errors, 0u);
}

}  // namespace
