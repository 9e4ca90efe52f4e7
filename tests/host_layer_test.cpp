#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <thread>

#include "fixture.h"
#include "tracing_sink.h"

namespace {

using boost::gregorian::date;
using boost::posix_time::ptime;
using boost::posix_time::time_duration;

// get_ttime: year as 16-bit little-endian, then one byte per field.
TEST(HostLayer, TimeStampEncoding) {
  auto t = get_ttime(ptime(date(2024, 3, 5), time_duration(7, 4, 9)));
  const unsigned char expected[] = {0xe8, 0x07, 3, 5, 7, 4, 9};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(t[i], expected[i]) << "byte=" << i;
}

// Host operations are traced with their arguments in order.
TEST(HostLayer, TraceRecordsOperations) {
  drelk device;
  host::Trace trace;
  host::RecordingBackend backend;
  host::TracingSink tracing(trace, backend);
  device.attach(&tracing, {&tracing, &backend}, &trace);
  const unsigned char bytes[] = {0x00, 0xab};
  device.SendSP(5156, bytes, 2, false);
  device.CheckThresholdBool(2, "a", "b", "c", "d", true, 7);
  device.CheckThreshold("id", "室外温度", 0.1f, 1);
  const uint16_t values[] = {1, 2};
  device.modbus_write_registers(10, 2, values);
  auto lines = trace.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], R"({"args":[5156,"00ab",2,false],"op":"SendSP"})");
  EXPECT_EQ(lines[1], R"({"args":[2,"a","b","c","d",true,7],"op":"CheckThresholdBool"})");
  EXPECT_EQ(lines[2], R"({"args":["id","室外温度",0.10000000149011612,1],"op":"CheckThreshold"})");
  EXPECT_EQ(lines[3], R"({"args":[10,2,[1,2]],"op":"modbus_write_registers"})");
  EXPECT_EQ(device.ruleValues_.size(), 1u);  // the host collects checks for its batch
}

// Every request names the device's own slave address, reads and writes alike.
TEST(HostLayer, RequestsCarryTheDevicesSlave) {
  drelk device;
  host::RecordingBackend backend;
  device.attach(&backend, {&backend}, nullptr);
  device.slaveAddress_ = 7;
  device.RefreshStatus();
  const uint16_t values[] = {1, 2};
  device.modbus_write_register(290, 265);
  device.modbus_write_registers(10, 2, values);
  ASSERT_EQ(backend.requests.size(), 3u);
  for (const auto& r : backend.requests) EXPECT_EQ(r.slave, 7) << "address " << r.address;
}

// A sink whose answers a test sets.
struct Answering : host::Northbound {
  bool publish(int, const unsigned char*, unsigned, bool) override {
    ++published;
    return takes;
  }
  bool batch_check(const std::vector<rule_value>&) override { return changed; }
  int io_control(int, const void*, int, void*, int, int&) override { return answer; }
  bool takes = true;  // what SendSP hears from this sink
  bool changed = false;
  int answer = 0;
  int published = 0;
};

// Every sink of a device gets every call; the host's answer takes all of
// theirs: a record every sink took, a change any sink saw, the first
// control answer that is not 0.
TEST(HostLayer, SinksAnswerTogether) {
  struct Case {
    bool takes[2];
    bool changed[2];
    int answer[2];
    bool published, batch;
    int io;
  } cases[] = {
      {{true, true}, {false, false}, {0, 0}, true, false, 0},
      {{true, false}, {false, true}, {0, 3}, false, true, 3},
      {{false, true}, {true, false}, {-1, 3}, false, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "takes " << c.takes[0] << c.takes[1] << " changed " << c.changed[0]
                 << c.changed[1] << " answers " << c.answer[0] << "," << c.answer[1]);
    Answering sinks[2];
    for (int i = 0; i < 2; ++i) {
      sinks[i].takes = c.takes[i];
      sinks[i].changed = c.changed[i];
      sinks[i].answer = c.answer[i];
    }
    drelk device;
    host::RecordingBackend line;
    device.attach(&line, {&sinks[0], &sinks[1]}, nullptr);
    const unsigned char record[2] = {1, 2};
    EXPECT_EQ(device.SendSP(5156, record, 2, false), c.published);
    EXPECT_EQ(sinks[0].published + sinks[1].published, 2);  // no sink is skipped
    EXPECT_EQ(device.DoBatchCheckThreshold({}), c.batch);
    int outLenRet = 0;
    EXPECT_EQ(device.SMDVDevice::DeviceIoControl(999, nullptr, 0, nullptr, 0, outLenRet), c.io);
  }
}

// Replies on the line carry each register high byte first.
TEST(HostLayer, ProcessDecodesBigEndianWords) {
  struct Probe : SPModbus {
    int process_payload(tab_type r, unsigned n) override {
      seen.assign(r, r + n);
      return 7;
    }
    std::vector<uint16_t> seen;
  } probe;
  unsigned char frame[] = {0x12, 0x34, 0x00, 0x41};
  EXPECT_EQ(probe.process(frame, sizeof frame), 7);
  EXPECT_EQ(probe.seen, (std::vector<uint16_t>{0x1234, 0x0041}));
}

// The host's analog report settings come from its own member of the settings.
TEST(HostLayer, ReadsAnalogReportSettings) {
  drelk device;
  Json::Value s;
  s["aoReportSetting"]["120830300020"]["absolute"] = 0.5;
  s["aoReportSetting"]["120830300020"]["period"] = 5;
  s["aoReportSetting"]["120830300020"]["lastValue"] = 30;
  EXPECT_TRUE(device.SPModbus::InitSetting(s));
  const auto& a = device.aoSettings_.at("120830300020");
  EXPECT_TRUE(a.absoluteEnabled);
  EXPECT_FLOAT_EQ(a.absoluteBand, 0.5f);
  EXPECT_FALSE(a.percentEnabled);
  EXPECT_TRUE(a.periodEnabled);
  EXPECT_FLOAT_EQ(a.lastValue, 30);
  s["aoReportSetting"] = "bad";
  EXPECT_FALSE(device.SPModbus::InitSetting(s));
}

class HostCalls : public drelk_test::DeviceTest {};

// Calls into the device are traced with their results; a passed-on control
// code shows the bytes the device wrote.
TEST_F(HostCalls, TraceRecordsCalls) {
  unsigned char out[8] = {};
  int outLenRet = -5;
  host.io_control(999, nullptr, 0, out, 8, outLenRet);
  auto e = trace.entries();
  ASSERT_FALSE(e.empty());
  const auto& last = e.back();
  EXPECT_EQ(last["call"].asString(), "DeviceIoControl");
  EXPECT_EQ(last["code"].asInt(), 999);
  EXPECT_EQ(last["outLen"].asInt(), 8);
  EXPECT_EQ(last["in_hex"].asString(), "");
  EXPECT_EQ(host.get_value(0, "x"), "数据未就绪");
  EXPECT_EQ(trace.entries().back()["error"].asString(), "数据未就绪");
}

// The output of a control call is traced when the device took the code, or
// when it passed the code on and the host answered, whatever the answer;
// the device's listener hears how each call returned.
TEST_F(HostCalls, OutputShownForPassedOnCodes) {
  struct Answers : host::DeviceListener {
    void control_answered(const host::ControlAnswer& a) override { answers.push_back(a); }
    std::vector<host::ControlAnswer> answers;
  } listener;
  host.set_listener(&listener);
  backend.io_result = -1;
  struct Case {
    int code;
    int outLen;
    const char* out_hex;  // null: as long as a pointer
    int ret;
    bool passed_on;
  } cases[] = {
      {999, 4, "ffffffff", -1, true},  // passed on after writing the last control result
      {801, 4, "", -1, false},         // refused: the snapshot does not fit
      {803, 8, nullptr, 0, false},     // taken: the address of the snapshot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    unsigned char out[8] = {};
    int outLenRet = 0;
    EXPECT_EQ(host.io_control(c.code, nullptr, 0, out, c.outLen, outLenRet), c.ret);
    const auto last = trace.entries().back();
    if (c.out_hex) {
      EXPECT_EQ(last["out_hex"].asString(), c.out_hex);
    } else {
      EXPECT_EQ(last["out_hex"].asString().size(), 2 * sizeof(void*));
    }
    ASSERT_FALSE(listener.answers.empty());
    const auto& heard = listener.answers.back();
    EXPECT_EQ(heard.code, c.code);
    EXPECT_EQ(heard.ret, c.ret);
    EXPECT_EQ(heard.out_len, outLenRet);
    EXPECT_EQ(heard.passed_on, c.passed_on);
  }
  EXPECT_EQ(listener.answers.size(), std::size(cases));
}

// Whether a call was passed on is told per call: a call passed on at the
// same time on another thread never lends its output to one refused here.
TEST_F(HostCalls, PassedOnIsToldPerCall) {
  backend.io_result = -1;
  constexpr int kCalls = 100;
  std::thread other([&] {
    for (int i = 0; i < kCalls; ++i) {
      unsigned char out[4] = {};
      int outLenRet = 0;
      host.io_control(999, nullptr, 0, out, 4, outLenRet);
    }
  });
  for (int i = 0; i < kCalls; ++i) {
    unsigned char out[8] = {};
    int outLenRet = 0;
    host.io_control(801, nullptr, 0, out, 4, outLenRet);
  }
  other.join();
  int refused = 0, passed = 0;
  for (const auto& e : trace.entries()) {
    if (e.get("call", "").asString() != "DeviceIoControl") continue;
    const bool snapshot = e["code"].asInt() == 801;
    EXPECT_EQ(e["out_hex"].asString(), snapshot ? "" : "ffffffff") << "code " << e["code"].asInt();
    (snapshot ? refused : passed) += 1;
  }
  EXPECT_EQ(refused, kCalls);
  EXPECT_EQ(passed, kCalls);
}

}  // namespace
