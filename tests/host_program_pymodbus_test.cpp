// drelk-host and its link against a Modbus slave that no one here wrote:
// pymodbus (Debian's python3-pymodbus) as an RTU slave on a pseudo-terminal
// pair made by socat, and as a TCP slave on the loopback. What the device
// is handed is what that slave served, and its faults end the exchange with
// the failure they are.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"
#include "pymodbus_peer.h"
#include "requests.h"
#include "trace_file.h"
#include "wire_link.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using drelk_test::read;
using host::Failure;
using namespace std::chrono_literals;

using drelk_test::have_pymodbus;
using Kind = drelk_test::PeerLine;
using Slave = drelk_test::PymodbusSlave;

uint16_t served(int address) {
  return drelk_test::pymodbus_served(address);
}

class Pymodbus : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (!have_pymodbus()) GTEST_SKIP() << "python3-pymodbus (with python3-serial-asyncio) absent";
  }
  drelk_test::ScopedWorkDir dir;
};

// Two whole rounds; every read the device made was handed exactly the
// registers the slave holds at its addresses.
TEST_P(Pymodbus, TheDeviceIsHandedWhatTheSlaveServed) {
  Slave slave(GetParam());
  auto args = slave.line();
  for (const char* a :
       {"--rounds", "2", "--delay-scale", "0", "--interval", "0", "--trace", "trace.jsonl"}) {
    args.push_back(a);
  }
  Child host(DRELK_HOST_PROGRAM, args);
  ASSERT_EQ(host.finish(), 0) << host.err;
  EXPECT_NE(host.err.find("round 2 completed"), std::string::npos) << host.err;

  // A call's line follows the operations it made: the device's next read
  // is written before the reply to the one before, so replies go in order.
  std::deque<Json::Value> asked;
  int reads = 0;
  for (const auto& line : drelk_test::trace_file_lines("trace.jsonl")) {
    if (line.get("op", "") == "modbus_read_registers") asked.push_back(line["args"]);
    if (line.get("call", "") != "process_payload") continue;
    ASSERT_FALSE(asked.empty());
    const int address = asked.front()[0].asInt();
    const int count = asked.front()[1].asInt();
    asked.pop_front();
    SCOPED_TRACE("read at " + std::to_string(address));
    const auto& registers = line["registers"];
    ASSERT_EQ(static_cast<int>(registers.size()), count);
    for (Json::ArrayIndex i = 0; i < registers.size(); ++i) {
      EXPECT_EQ(registers[i].asInt(), served(address + static_cast<int>(i)));
    }
    ++reads;
  }
  EXPECT_EQ(reads, 32);
}

// Each of the slave's faults ends its exchange as that failure, and the
// next request is answered as if nothing had happened. On RTU a reply from
// another unit or of another count is taken for a late reply to another
// request: dropped, and the exchange waits on; on TCP its transaction
// identifier makes it this request's, a faulty one.
TEST_P(Pymodbus, ItsFaultsEndTheExchange) {
  Slave slave(GetParam());
  const auto link = slave.link();
  host::Request other_unit = read(0, 14);
  other_unit.slave = 2;
  struct Case {
    const char* what;
    host::Request request;
    Failure rtu, tcp;  // on each line
  };
  const Case cases[] = {
      {"bad checksum", read(100, 2), Failure::crc, Failure::none},  // TCP has none
      {"another unit", read(101, 2), Failure::timeout, Failure::wrong_slave},
      {"one register short", read(102, 2), Failure::timeout, Failure::bad_reply},
      {"outside the map", read(14, 1), Failure::exception, Failure::exception},
      {"a unit it does not serve", other_unit, Failure::timeout, Failure::timeout},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto out = link->transact(c.request);
    EXPECT_EQ(out.failure, GetParam() == Kind::rtu ? c.rtu : c.tcp) << out.detail;
    if (out.failure == Failure::exception) {
      EXPECT_EQ(out.exception_code, 2);
    }
    const auto next = link->transact(read(0, 14));
    ASSERT_TRUE(next.ok()) << next.detail;
    EXPECT_EQ(next.registers[13], served(13));
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, Pymodbus, ::testing::Values(Kind::rtu, Kind::tcp),
                         [](const auto& info) { return info.param == Kind::rtu ? "rtu" : "tcp"; });

}  // namespace
