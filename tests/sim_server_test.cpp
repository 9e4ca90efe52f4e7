// The simulator's line: each slave address its own controller, on RTU and
// on TCP, where unit 0 answers every unit identifier.
#include <gtest/gtest.h>

#include <chrono>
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
using host::Failure;

host::LinkOptions quick() {
  host::LinkOptions options;
  options.response_timeout = 150ms;
  return options;
}

host::Request read_from(int slave, int address, int count) {
  auto request = read(address, count);
  request.slave = slave;
  return request;
}

// Two controllers on one RTU line: each address reads its own registers;
// an address with no controller gets no answer, nor does the broadcast
// address, even when a controller is configured at it.
TEST(SimServer, RtuSlavesHaveControllersOfTheirOwn) {
  sim::Controller first, second;
  first.set(4, 111);
  second.set(4, 222);
  sim::FaultPlan faults;
  auto server = sim::Server::on_pty({{0, &first}, {1, &first}, {7, &second}}, faults, {});
  server->start();
  struct Case {
    int slave;
    int value;  // register 4; -1 for no answer
  } cases[] = {{1, 111}, {7, 222}, {2, -1}, {0, -1}, {1, 111}};
  for (const auto& c : cases) {
    SCOPED_TRACE("slave " + std::to_string(c.slave));
    host::SerialSettings serial;
    serial.device = server->where();
    host::RtuLink link(drelk_test::real_loop(), serial, quick());
    const auto out = link.transact(read_from(c.slave, 4, 1));
    if (c.value < 0) {
      EXPECT_EQ(out.failure, Failure::timeout);
    } else {
      ASSERT_TRUE(out.ok()) << out.detail;
      EXPECT_EQ(out.registers[0], c.value);
    }
  }
}

// TCP answers only the unit identifiers it serves; unit 0 serves them all.
TEST(SimServer, TcpAnswersItsUnitsOnly) {
  sim::Controller controller;
  controller.set(4, 123);
  sim::FaultPlan faults;
  struct Case {
    int served;  // the simulator's unit
    int asked;   // the host's
    bool answered;
  } cases[] = {{1, 1, true}, {1, 2, false}, {5, 5, true}, {0, 9, true}, {0, 255, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.served) + " asked as " + std::to_string(c.asked));
    auto server = sim::Server::on_tcp("127.0.0.1", "0", {{c.served, &controller}}, faults, {});
    server->start();
    const auto where = server->where();
    host::TcpLink link(drelk_test::real_loop(), where.substr(0, where.rfind(':')),
                       where.substr(where.rfind(':') + 1), quick());
    const auto out = link.transact(read_from(c.asked, 4, 1));
    EXPECT_EQ(out.ok(), c.answered) << out.detail;
    if (!c.answered) {
      EXPECT_EQ(out.failure, Failure::timeout);
    }
  }
}

}  // namespace
