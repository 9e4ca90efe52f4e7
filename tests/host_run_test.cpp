// The host program end to end: drelk.so loaded with dlopen, driven over a
// pseudo-terminal pair (or TCP) against the simulator, as drelk-host runs.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "controller.h"
#include "drelk_data.h"
#include "faults.h"
#include "fixture.h"
#include "host_options.h"
#include "runner.h"
#include "server.h"
#include "simulated_line.h"
#include "simulation.h"
#include "workdir.h"

namespace {

using drelk_host::HostOptions;
using drelk_host::Runner;

// A fast run over a line that `make` gives it.
HostOptions fast_options(long rounds, std::shared_ptr<const drelk_host::LineFactory> line) {
  HostOptions o;
  o.plugin = DRELK_PLUGIN_PATH;
  o.line = std::move(line);
  o.rounds = rounds;
  o.interval_s = 0;
  o.delay_scale = 0;
  o.keep_trace = true;
  o.response_timeout_ms = 150;
  return o;
}

// Trace entries of one kind ("call" or "op") and name.
std::vector<Json::Value> entries(host::Trace& trace, const char* kind, const std::string& name) {
  std::vector<Json::Value> found;
  for (auto& e : trace.entries()) {
    if (e.isMember(kind) && e[kind].asString() == name) found.push_back(e);
  }
  return found;
}
std::vector<Json::Value> calls(host::Trace& trace, const std::string& name) {
  return entries(trace, "call", name);
}
std::vector<Json::Value> ops(host::Trace& trace, const std::string& name) {
  return entries(trace, "op", name);
}

std::string unhex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

// A record with a distinct value in every polled field.
drelk_Data_t known_record() {
  drelk_Data_t r;
  std::memset(&r, 0, sizeof r);
  r.data_id = 1;
  uint16_t words[54];
  for (int i = 0; i < 54; ++i) words[i] = static_cast<uint16_t>(0x0100 * i + 7);
  drelk_record::put_registers(r, 4, words, 54);
  return r;
}

class HostRun : public ::testing::Test {
 protected:
  // A fast run against the built-in simulator, whose values stand still
  // but for `registers`.
  HostOptions simulated(long rounds, std::vector<std::pair<int, uint16_t>> registers = {}) {
    sim::SimSettings settings;
    settings.frozen = true;
    settings.registers = std::move(registers);
    simulation = std::make_shared<sim::Simulation>(settings);
    return fast_options(rounds, drelk_host::simulated_line(simulation, {}));
  }

  drelk_test::ScopedWorkDir dir;  // no ./ini of the build tree is picked up
  std::ostringstream messages;
  std::shared_ptr<sim::Simulation> simulation;  // of the last simulated() run
};

// A full round: sixteen reads in the chain's order with its twelve pauses,
// every reply handed to the device, and the record of exactly the
// controller's registers published and stored.
TEST_F(HostRun, FullRoundTraceAndRecord) {
  const auto record = known_record();
  std::vector<std::pair<int, uint16_t>> registers;
  for (const auto& [address, value] : drelk_test::registers_for(record, 1, 1)) {
    registers.push_back({address, value});
  }
  auto o = simulated(1, registers);
  o.cache = "cache.bin";
  Runner runner(o, messages);
  ASSERT_EQ(runner.run(), 0);

  auto reads = ops(runner.trace(), "modbus_read_registers");
  ASSERT_EQ(reads.size(), 16u);
  EXPECT_EQ(host::compact(reads[0]["args"]), "[0,14]");
  EXPECT_EQ(host::compact(reads[1]["args"]), "[272,15]");
  EXPECT_EQ(host::compact(reads[15]["args"]), "[4096,12]");
  EXPECT_EQ(ops(runner.trace(), "SendDelayData").size(), 12u);
  EXPECT_EQ(calls(runner.trace(), "process_payload").size(), 16u);
  EXPECT_TRUE(calls(runner.trace(), "on_error").empty());

  auto sent = ops(runner.trace(), "SendSP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["args"][0].asInt(), 5156);
  const std::string bytes = unhex(sent[0]["args"][1].asString());
  ASSERT_EQ(bytes.size(), 119u);
  EXPECT_EQ(bytes.substr(0, 112), std::string(reinterpret_cast<const char*>(&record), 112));

  std::ifstream cache("cache.bin", std::ios::binary);
  std::string cached((std::istreambuf_iterator<char>(cache)), std::istreambuf_iterator<char>());
  EXPECT_EQ(cached, bytes);
  ASSERT_EQ(runner.results().size(), 1u);
  EXPECT_TRUE(runner.results()[0].completed);
  EXPECT_EQ(runner.counters().replies, 16u);
  EXPECT_NE(messages.str().find("round 1 completed"), std::string::npos) << messages.str();
}

// Each fault on the line ends its round with nothing published; the next
// round completes.
TEST_F(HostRun, FaultEndsItsRoundTheNextCompletes) {
  struct Case {
    sim::Fault fault;
    const char* why;  // part of the round's message
  } cases[] = {
      {sim::Fault::drop, "no reply within 150 ms"},
      {sim::Fault::bad_crc, "bad crc"},
      {sim::Fault::exception, "exception 4"},
      // Taken for late replies to other requests: dropped, and waited on.
      {sim::Fault::wrong_slave, "no reply within 150 ms"},
      {sim::Fault::short_reply, "no reply within 150 ms"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("fault ") + sim::fault_name(c.fault));
    Runner runner(simulated(2), messages);
    simulation->faults().inject(c.fault, 3);  // the fourth read of the first round
    ASSERT_EQ(runner.run(), 0);
    const auto& results = runner.results();
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].completed);
    EXPECT_NE(results[0].why.find(c.why), std::string::npos) << "why=" << results[0].why;
    EXPECT_EQ(results[0].exchanges, 4u);
    EXPECT_TRUE(results[1].completed);
    EXPECT_EQ(ops(runner.trace(), "SendSP").size(), 1u);
    EXPECT_EQ(calls(runner.trace(), "on_error").size(), 1u);
  }
}

// A record cached by one run is handed to the device at the start of the
// next, which publishes it again at once.
TEST_F(HostRun, CacheReloadedAtStart) {
  auto o = simulated(1);
  o.cache = "cache.bin";
  o.history = "history.bin";
  {
    Runner first(o, messages);
    first.run();
  }
  o.rounds = 0;
  Runner second(o, messages);
  second.run();
  auto loads = calls(second.trace(), "LoadFromCache");
  ASSERT_EQ(loads.size(), 1u);
  EXPECT_EQ(loads[0]["length"].asUInt(), 119u);
  EXPECT_TRUE(loads[0]["ret"].asBool());
  EXPECT_EQ(ops(second.trace(), "SendSP").size(), 1u);
  EXPECT_EQ(std::filesystem::file_size("history.bin"), 2 * 119u);
  EXPECT_NE(messages.str().find("drelk-host: cache: record of "), std::string::npos);
  EXPECT_NE(messages.str().find(" s old\n"), std::string::npos) << messages.str();

  // A device of another data ID does not start on it, and leaves it as it is.
  const auto kept = std::filesystem::last_write_time("cache.bin");
  o.data_id = 2;
  try {
    Runner other(o, messages);
    ADD_FAILURE() << "started";
  } catch (const drelk_host::HostError& e) {
    EXPECT_STREQ(e.what(), "cache cache.bin holds a record of data ID 1, not 2: left as it is");
  }
  EXPECT_EQ(std::filesystem::last_write_time("cache.bin"), kept);
}

// The snapshot of a known register state through code 801, then a control
// write that lands in the controller and reads back 1 through a passed-on
// code.
TEST_F(HostRun, SnapshotAndControlWrite) {
  auto o = simulated(1, {{4, 255}, {13, 0x0008}, {290, 280}});
  for (const char* text :
       {"801", "310 {\"signal_id\":\"120830300020\",\"SetValue\":\"265\"}", "999:4"}) {
    o.controls.push_back(drelk_host::parse_control(text));
  }
  Runner runner(o, messages);
  ASSERT_EQ(runner.run(), 0);
  auto controls = calls(runner.trace(), "DeviceIoControl");
  ASSERT_EQ(controls.size(), 3u);

  Json::Value snapshot;
  Json::Reader reader;
  ASSERT_TRUE(reader.parse(unhex(controls[0]["out_hex"].asString()), snapshot))
      << controls[0]["out_hex"].asString();
  EXPECT_DOUBLE_EQ(snapshot["室外温度"].asDouble(), 25.5);
  EXPECT_DOUBLE_EQ(snapshot["空调联动温度"].asDouble(), 28.0);
  EXPECT_EQ(snapshot["外部急停故障"].asString(), "告警");

  EXPECT_EQ(simulation->controller(1)->get(290), 265);
  auto writes = ops(runner.trace(), "modbus_write_register");
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(host::compact(writes[0]["args"]), "[290,265]");
  EXPECT_EQ(controls[2]["out_hex"].asString(), "01000000");
}

// The same round over Modbus TCP.
TEST_F(HostRun, RoundOverTcp) {
  sim::Controller controller;
  controller.freeze(true);
  controller.set(4, 123);
  sim::FaultPlan faults;
  auto server = sim::Server::on_tcp("127.0.0.1", "0", controller, faults, {});
  server->start();
  const auto where = server->where();
  auto o = fast_options(1, drelk_host::tcp_line(where.substr(0, where.rfind(':')),
                                                where.substr(where.rfind(':') + 1)));
  Runner runner(o, messages);
  ASSERT_EQ(runner.run(), 0);
  ASSERT_EQ(runner.results().size(), 1u);
  EXPECT_TRUE(runner.results()[0].completed) << runner.results()[0].why;
  auto sent = ops(runner.trace(), "SendSP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(unhex(sent[0]["args"][1].asString()).substr(12, 2), std::string("\x7b\x00", 2));
}

}  // namespace
