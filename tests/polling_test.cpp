#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using drelk_test::Registers;

// A record whose every polled field holds its own value, both bytes set, so
// a register landing at the wrong offset or byte order shows.
drelk_Data_t sample_record() {
  drelk_Data_t r;
  std::memset(&r, 0, sizeof r);
  for (std::size_t offset = 4; offset < drelk_record::kStampOffset; offset += 2) {
    const uint16_t v = static_cast<uint16_t>(0xa100 + offset);
    drelk_record::put_registers(r, offset, &v, 1);
  }
  return r;
}

std::string record_hex(const drelk_Data_t& r) {
  return host::hex(&r, sizeof r);
}

class Polling : public drelk_test::DeviceTest {
 protected:
  // Returns of process_payload in the trace, in order.
  std::vector<int> payload_returns() const {
    std::vector<int> rets;
    for (auto& e : trace.entries()) {
      if (e.get("call", "").asString() == "process_payload") rets.push_back(e["ret"].asInt());
    }
    return rets;
  }
};

// The chain for unit 3 and meter 2: addresses and counts in order, a 200 ms
// pause asked for right before each of the twelve reads U+34 to U+45.
TEST_F(Polling, RequestChainForUnit3Meter2) {
  dev.unit_index_ = 3;
  dev.meter_number_ = 2;
  EXPECT_EQ(run_round(), 16);

  std::vector<std::string> expected = {"read 0 14", "read 784 15", "read 800 1"};
  for (int reg = 34; reg <= 45; ++reg) {
    expected.push_back("pause 200");
    expected.push_back("read " + std::to_string(768 + reg) + " 1");
  }
  expected.push_back("read 4352 12");
  std::vector<std::string> seen;
  for (auto& e : trace.entries()) {
    const std::string op = e.get("op", "").asString();
    const Json::Value& a = e["args"];
    if (op == "modbus_read_registers") {
      seen.push_back("read " + std::to_string(a[0].asInt()) + " " + std::to_string(a[1].asInt()));
    } else if (op == "SendDelayData") {
      seen.push_back("pause " + std::to_string(a[0].asInt()));
    }
  }
  EXPECT_EQ(seen, expected);

  std::vector<int> rets(15, 1);
  rets.push_back(0);
  EXPECT_EQ(payload_returns(), rets);
  EXPECT_EQ(dev.stepCode_, 26);
  EXPECT_EQ(ops("SendSP").size(), 1u);  // RoundDone ran once
  EXPECT_EQ(ops("SaveDeviceHistory").size(), 1u);
}

// Done when: a scripted round publishes and stores exactly the replies in
// record order, the data ID kept, the stamp the local time of the round's end.
TEST_F(Polling, ScriptedRoundPublishesTheReplies) {
  dev.unit_index_ = 3;
  dev.meter_number_ = 2;
  dev.record_.data_id = 0x01020304;
  clock.set(1700000000);  // 2023-11-14 22:13:20
  drelk_Data_t expected = sample_record();
  complete_round(expected);

  expected.data_id = 0x01020304;
  const unsigned char stamp[] = {0xe7, 0x07, 11, 14, 22, 13, 20};
  std::memcpy(reinterpret_cast<unsigned char*>(&expected) + 112, stamp, sizeof stamp);
  EXPECT_EQ(record_hex(dev.record_), record_hex(expected));

  auto sent = ops("SendSP");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["args"][0].asInt(), 5156);
  EXPECT_EQ(sent[0]["args"][1].asString(), record_hex(expected));
  EXPECT_EQ(sent[0]["args"][2].asInt(), 119);
  EXPECT_FALSE(sent[0]["args"][3].asBool());
  auto saved = ops("SaveDeviceHistory");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0]["args"][0].asString(), record_hex(expected));
  EXPECT_EQ(saved[0]["args"][1].asInt(), 119);
}

// A host that answers from inside the request still sees each reply judged
// against its own step: the step is set before the request goes out.
TEST(PollingSync, RepliesFromInsideTheRequest) {
  struct Answering : host::RecordingBackend {
    Registers registers;
    void request(SPModbus& device, const host::Request& r) override {
      RecordingBackend::request(device, r);
      take();
      device.deliver(drelk_test::answer(r, registers));
    }
  } backend;
  drelk_test::LogLines log;  // keeps the round's line out of the test output
  const drelk_Data_t expected = sample_record();
  backend.registers = drelk_test::registers_for(expected, 1, 1);
  host::FakeSystem clock;
  host::DeviceHost host(new drelk(), backend, nullptr);
  host.add_sink(backend);
  auto& dev = static_cast<drelk&>(host.device());
  dev.set_system(&clock);

  host.refresh_status();
  EXPECT_EQ(backend.requests.size(), 16u);
  ASSERT_EQ(backend.published.size(), 1u);
  EXPECT_EQ(0, std::memcmp(backend.published[0].bytes.data() + 4,
                           reinterpret_cast<const unsigned char*>(&expected) + 4, 108));
}

// A reply that never comes: what arrived stays in the record, nothing is
// published, and the next round starts from the first read and completes.
TEST_F(Polling, LostReplyPublishesNothing) {
  const drelk_Data_t first = sample_record();
  const Registers registers = drelk_test::registers_for(first, 1, 1);
  host.refresh_status();
  for (int i = 0; i < 5; ++i) answer_next(registers);  // steps 11 to 15
  backend.take();                                      // step 16's reply is lost
  EXPECT_EQ(dev.stepCode_, 16);
  EXPECT_TRUE(ops("SendSP").empty());
  EXPECT_FALSE(dev.dataReady_);
  EXPECT_EQ(0, std::memcmp(&dev.record_, &first, 68));  // offsets up to U+35 arrived
  EXPECT_EQ(dev.record_.temperature_hysteresis, 0);     // U+36 never did

  trace.clear();
  EXPECT_EQ(run_round(registers), 16);
  auto reads = ops("modbus_read_registers");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0]["args"][0].asInt(), 0);
  EXPECT_EQ(reads[0]["args"][1].asInt(), 14);
  EXPECT_EQ(ops("SendSP").size(), 1u);
  EXPECT_EQ(0, std::memcmp(&dev.record_, &first, 112));
}

// A reply shorter than its step asked for is never read past its end: it
// stops the chain like a lost reply, with the host's error line.
TEST_F(Polling, ShortReplyStopsTheChain) {
  struct Case {
    int replies_before;  // full replies fed first
    std::size_t length;  // registers in the short reply
    int step;            // step it answers
  };
  const Case cases[] = {{0, 13, 11}, {0, 0, 11}, {1, 14, 12}, {2, 0, 13}, {8, 0, 19}, {15, 11, 26}};
  const drelk_Data_t full = sample_record();
  const Registers registers = drelk_test::registers_for(full, 1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "step " << c.step << " length " << c.length);
    backend.pending.clear();
    trace.clear();
    std::memset(&dev.record_, 0, sizeof dev.record_);
    host.refresh_status();
    for (int i = 0; i < c.replies_before; ++i) answer_next(registers);
    const drelk_Data_t before = dev.record_;
    const std::size_t requests = backend.requests.size();

    log.take();
    const int ret = feed(std::vector<uint16_t>(c.length, 0x5a5a));

    EXPECT_EQ(ret, 0);
    EXPECT_EQ(log.take(), std::vector<std::string>{"SPModbus get error"});
    EXPECT_EQ(dev.stepCode_, c.step);
    EXPECT_EQ(backend.requests.size(), requests);
    EXPECT_EQ(0, std::memcmp(&dev.record_, &before, sizeof before));
    EXPECT_TRUE(ops("SendSP").empty());
  }
  // The next round starts over and completes.
  trace.clear();
  EXPECT_EQ(run_round(registers), 16);
  EXPECT_EQ(ops("SendSP").size(), 1u);
}

// Control replies: the echo (an unsigned register) against expectedEcho_,
// 16 and the count for the multiple write; a short reply fails the write.
TEST_F(Polling, ControlReplies) {
  struct Case {
    int code;
    std::vector<uint16_t> reply;
    int expected_echo;
    int result;
  };
  const Case cases[] = {
      {206, {5}, 5, 1},         {206, {6}, 5, 3},     {500, {0xffff}, -1, 3},  {500, {0}, -1, 3},
      {522, {40000}, 40000, 1}, {600, {1}, 1, 1},     {626, {2, 9}, 2, 1},     {516, {3}, 2, 3},
      {206, {}, 5, 3},          {210, {16, 3}, 3, 1}, {210, {16, 4}, 3, 3},    {210, {15, 3}, 3, 3},
      {210, {16}, 16, 3},       {210, {}, 3, 3},      {210, {16, 2, 7}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " echo " << c.expected_echo);
    dev.stepCode_ = c.code;
    dev.expectedEcho_ = c.expected_echo;
    dev.controlResult_ = -1;
    const int resets = backend.resets;
    const drelk_Data_t before = dev.record_;

    EXPECT_EQ(host.reply(c.reply), 0);
    EXPECT_EQ(dev.controlResult_, c.result);
    EXPECT_EQ(backend.resets, resets + 1);
    EXPECT_EQ(dev.stepCode_, c.code);
    EXPECT_EQ(0, std::memcmp(&dev.record_, &before, sizeof before));
  }
  EXPECT_TRUE(backend.requests.empty());  // no poll request follows a control reply
}

// The reply is the registers handed to process_payload, no further than the
// count says: registers past it are never read.
TEST_F(Polling, ReadsOnlyTheHandedRegisters) {
  const uint16_t registers[] = {16, 3, 0x5a5a};
  struct Case {
    int code;
    unsigned count;
    int result;
  };
  const Case cases[] = {{206, 1, 1}, {206, 0, 3}, {210, 2, 1},
                        {210, 1, 3}, {500, 1, 1}, {500, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " count " << c.count);
    dev.stepCode_ = c.code;
    dev.expectedEcho_ = c.code == 210 ? 3 : 16;
    EXPECT_EQ(dev.process_payload(registers, c.count), 0);
    EXPECT_EQ(dev.controlResult_, c.result);
  }
  // A poll step takes its block from the handed registers.
  dev.stepCode_ = 13;
  EXPECT_EQ(dev.process_payload(registers + 2, 1), 1);
  EXPECT_EQ(dev.record_.run_mode, 0x5a5a);
}

// Codes that are neither poll steps nor control writes: nothing stored,
// requested or reset, and the exchange goes on.
TEST_F(Polling, OtherCodesChangeNothing) {
  const int codes[] = {0, 10, 27, 205, 207, 209, 211, 310, 320, 499, 501, 523, 599, 625, 627, 1000};
  for (int code : codes) {
    SCOPED_TRACE(testing::Message() << "code " << code);
    dev.stepCode_ = code;
    dev.expectedEcho_ = 7;
    dev.controlResult_ = -1;
    EXPECT_EQ(host.reply({7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7}), 1);
    EXPECT_EQ(dev.controlResult_, -1);
    EXPECT_EQ(dev.stepCode_, code);
  }
  EXPECT_EQ(backend.resets, 0);
  EXPECT_TRUE(backend.requests.empty());
  drelk_Data_t zero;
  std::memset(&zero, 0, sizeof zero);
  EXPECT_EQ(0, std::memcmp(&dev.record_, &zero, sizeof zero));
}

}  // namespace
