#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

// A drelk whose snapshot rebuild and device alarms are scripted and traced,
// so the order of the round's own steps shows in the trace.
struct ProbeDevice : drelk {
  Json::Value snapshot{Json::objectValue};  // merged into jsonSnapshot_ by each rebuild
  int alarm_rules = 0;                      // threshold checks the device alarms add
  bool rebuild_found_lock_held = false;     // GenJsonData was called under snapshotMutex_
  ptime rebuild_saw_completed;              // completedTime_ as the rebuild saw it
  int sequence_at_alarms = -1;              // alarmSequence_ when the alarms ran
  bool changed_at_alarms = true;            // alarmChanged_ when the alarms ran
  bool alarms_change = false;               // the device alarms mark a change

  void GenJsonData() override {
    trace()->op("GenJsonData", Json::Value(Json::arrayValue));
    std::unique_lock<std::mutex> lock(snapshotMutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
      rebuild_found_lock_held = true;
      return;
    }
    rebuild_saw_completed = completedTime_;
    if (!snapshot.isObject()) {
      jsonSnapshot_ = snapshot;
      return;
    }
    for (const auto& name : snapshot.getMemberNames()) jsonSnapshot_[name] = snapshot[name];
  }

  void RunCheckThreshold() override {
    trace()->op("RunCheckThreshold", Json::Value(Json::arrayValue));
    sequence_at_alarms = alarmSequence_;
    changed_at_alarms = alarmChanged_;
    if (alarms_change) alarmChanged_ = true;
    for (int i = 0; i < alarm_rules; ++i) CheckThreshold("alarm", "设备告警", 1.0f, 1);
  }
};

class Round : public drelk_test::DeviceTest {
 protected:
  Round() : DeviceTest(new ProbeDevice), probe(static_cast<ProbeDevice&>(dev)) {}

  // Names of the trace's operations that belong to the round's own steps.
  std::vector<std::string> round_ops() const {
    static const std::set<std::string> mine = {
        "SendSP",           "Reset",          "RunCheckThreshold",
        "GenJsonData",      "CheckThreshold", "DoBatchCheckThreshold",
        "SaveDeviceHistory"};
    std::vector<std::string> names;
    for (auto& e : trace.entries()) {
      const std::string op = e.get("op", "").asString();
      if (mine.count(op)) names.push_back(op);
    }
    return names;
  }

  // Runs a full round and returns the diagnostic lines it wrote.
  std::vector<std::string> round_output(const drelk_test::Registers& registers = {}) {
    log.take();
    run_round(registers);
    return log.take();
  }

  ProbeDevice& probe;
};

// Round completion order per mode: the snapshot is rebuilt (lock free) only in
// modes 1 and 5, before their checks and after the device alarms; the alarm
// counters are reset before the alarms run; the batch gets every rule value.
TEST_F(Round, CompletionOrderPerMode) {
  struct Case {
    int mode;
    std::vector<std::string> ops;
  };
  const std::vector<std::string> head = {"SendSP", "Reset", "RunCheckThreshold", "CheckThreshold"};
  const std::vector<std::string> tail = {"DoBatchCheckThreshold", "SaveDeviceHistory"};
  auto with = [&](std::vector<std::string> middle) {
    std::vector<std::string> all = head;
    all.insert(all.end(), middle.begin(), middle.end());
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  const Case cases[] = {
      {1, with({"GenJsonData", "CheckThreshold"})},
      {2, with({})},
      {3, with({})},
      {4, with({})},
      {5, with({"GenJsonData"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode);
    trace.clear();
    backend.batches.clear();
    dev.b_mode_ = static_cast<BMode>(c.mode);
    dev.aiSignalMap_ = {{"室外温度", {"120830300020", "室外温度"}}};
    probe.snapshot["室外温度"] = 25.5;
    probe.alarm_rules = 1;
    dev.alarmChanged_ = true;
    dev.alarmSequence_ = 9;

    const auto out = round_output();
    const std::size_t rules = c.mode == 1 ? 2 : 1;
    EXPECT_EQ(round_ops(), c.ops);
    EXPECT_EQ(out, std::vector<std::string>{"rvSize is " + std::to_string(rules)});
    EXPECT_EQ(backend.batches, std::vector<std::size_t>{rules});
    EXPECT_TRUE(dev.ruleValues_.empty());
    EXPECT_EQ(probe.sequence_at_alarms, 1);
    EXPECT_FALSE(probe.changed_at_alarms);
    EXPECT_FALSE(probe.rebuild_found_lock_held);
    EXPECT_FALSE(dev.alarmChanged_);  // batch reported no change
  }
  // The batch's answer is added to a change the device alarms marked.
  probe.alarms_change = true;
  round_output();
  EXPECT_TRUE(dev.alarmChanged_);
  probe.alarms_change = false;
  backend.batch_result = true;
  round_output();
  EXPECT_TRUE(dev.alarmChanged_);
}

// Mode 1: signals are checked in byte order of their member names with the
// derived alarm ID; texts, objects, nulls and missing members are skipped and
// the round still reaches its batch and history.
TEST_F(Round, ModeOneChecksNumbersAndBooleans) {
  dev.b_mode_ = BMode::SignalFile;
  dev.aiSignalMap_ = {
      {"AlertArray", {"120830300001", "告警"}},
      {"a_bool", {"120830300002", "布尔"}},
      {"a_int", {"1208", "短"}},
      {"a_short", {"120", "三位"}},
      {"b_id8", {"12083030", "八位"}},
      {"z_missing", {"120830300005", "缺失"}},
      {"z_null", {"120830300006", "空"}},
      {"室外温度", {"120830300020", "室外温度"}},
      {"运行状态", {"120830300021", "运行状态"}},
      {"湿球温度", {"120830300022", "湿球温度"}},
  };
  probe.snapshot["AlertArray"]["外部急停故障"] = true;
  probe.snapshot["a_bool"] = true;
  probe.snapshot["a_int"] = -3;
  probe.snapshot["a_short"] = 2u;
  probe.snapshot["b_id8"] = 7u;
  probe.snapshot["z_null"] = Json::Value();
  probe.snapshot["室外温度"] = 25.5;
  probe.snapshot["运行状态"] = "待机";
  probe.snapshot["湿球温度"] = 12.25;

  const auto out = round_output();

  struct Want {
    const char* alarm_id;
    const char* name;
    float value;
  };
  const Want want[] = {
      {"120630301002", "布尔", 1.0f},
      {"1206", "短", -3.0f},
      {"120", "三位", 2.0f},
      {"12063030", "八位", 7.0f},
      {"120630301020", "室外温度", 25.5f},
      {"120630301022", "湿球温度", 12.25f},
  };
  ASSERT_EQ(backend.thresholds.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const auto& got = backend.thresholds[i];
    EXPECT_EQ(got.alarm_id, want[i].alarm_id);
    EXPECT_EQ(got.name, want[i].name);
    EXPECT_FLOAT_EQ(got.value, want[i].value);
    EXPECT_EQ(got.flag, 1);
  }
  EXPECT_EQ(out, std::vector<std::string>{"rvSize is 6"});
  EXPECT_EQ(backend.batches, std::vector<std::size_t>{6});
  EXPECT_EQ(backend.history.size(), 1u);
  EXPECT_TRUE(dev.ruleValues_.empty());
  // The inserting lookup leaves the missing member behind as null.
  ASSERT_TRUE(dev.jsonSnapshot_.isMember("z_missing"));
  EXPECT_TRUE(dev.jsonSnapshot_["z_missing"].isNull());
}

// An exception while the snapshot is held releases the lock and ends the
// round before its batch and history.
TEST_F(Round, ExceptionUnderTheSnapshotLockReleasesIt) {
  dev.b_mode_ = BMode::SignalFile;
  dev.aiSignalMap_ = {{"室外温度", {"120830300020", "室外温度"}}};
  probe.snapshot = Json::Value(Json::arrayValue);  // member lookup on an array throws
  probe.snapshot.append(1);
  EXPECT_THROW(dev.RoundDone(), Json::LogicError);
  std::unique_lock<std::mutex> lock(dev.snapshotMutex_, std::try_to_lock);
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_EQ(backend.published.size(), 1u);
  EXPECT_TRUE(backend.history.empty());
}

// The snapshot's copy is one completed round: taken after the stamp and
// before the rebuild, untouched by the next round's replies until it ends.
TEST_F(Round, CompletedRecordIsOneRound) {
  dev.b_mode_ = BMode::SignalFile;
  drelk_test::Registers a = {{0, 0x1111}, {4096, 0x2222}};
  drelk_test::Registers b = {{0, 0x3333}, {4096, 0x4444}};
  clock.set(1700000000);
  round_output(a);
  const drelk_Data_t first = dev.record_;
  EXPECT_EQ(0, std::memcmp(&dev.completedRecord_, &first, sizeof first));
  EXPECT_EQ(dev.completedTime_, time_from_string("2023-11-14 22:13:20"));
  EXPECT_EQ(probe.rebuild_saw_completed, dev.completedTime_);

  clock.advance(30);
  host.refresh_status();
  for (int i = 0; i < 3; ++i) answer_next(b);
  EXPECT_EQ(dev.record_.enable_flags, 0x3333);
  EXPECT_EQ(0, std::memcmp(&dev.completedRecord_, &first, sizeof first));
  while (backend.has_pending()) answer_next(b);
  EXPECT_EQ(0, std::memcmp(&dev.completedRecord_, &dev.record_, sizeof dev.record_));
  EXPECT_EQ(dev.completedRecord_.meter_address_high, 0x4444);
  EXPECT_EQ(dev.completedTime_, time_from_string("2023-11-14 22:13:50"));
}

// A clock that hands out a fixed broken-down time, or fails.
struct FixedClock : host::System {
  std::tm parts{};
  bool ok = true;
  std::time_t time() const override { return 0; }
  bool localtime(std::time_t, std::tm& out) const override {
    out = parts;
    return ok;
  }
};

// A clock that fails, or names no real day, ends the round with its error
// before anything is published; the data count as ready but never stamped.
TEST_F(Round, ClockErrorsStopTheRound) {
  struct Case {
    bool ok;
    int year, month, day;  // broken-down date handed out
    const char* message;
  };
  const Case cases[] = {
      {false, 2024, 1, 1, "could not convert calendar time to local time"},
      {true, 2023, 2, 30, "Day of month is not valid for year"},
      {true, 2024, 13, 1, "Month number is out of range 1..12"},
      {true, 2024, 4, 0, "Day of month value is out of range 1..31"},
  };
  for (const auto& c : cases) {
    FixedClock fixed;
    fixed.ok = c.ok;
    fixed.parts.tm_year = c.year - 1900;
    fixed.parts.tm_mon = c.month - 1;
    fixed.parts.tm_mday = c.day;
    dev.set_system(&fixed);
    std::string what;
    try {
      dev.RoundDone();
    } catch (const std::exception& e) {
      what = e.what();
    }
    EXPECT_EQ(what, c.message) << "case=" << c.year << "-" << c.month << "-" << c.day;
    EXPECT_TRUE(dev.dataReady_);
    EXPECT_TRUE(dev.lastRoundTime_.is_not_a_date_time());
    dev.set_system(&clock);
  }
  EXPECT_TRUE(backend.published.empty());
  EXPECT_TRUE(backend.history.empty());
}

// A cached record of exactly 119 bytes is taken, stamped afresh, published
// and stored; any other length (or no bytes) changes nothing.
TEST_F(Round, LoadFromCache) {
  std::string cached(119, '\0');
  for (std::size_t i = 0; i < cached.size(); ++i) cached[i] = static_cast<char>(0x30 + i % 64);
  clock.set(1700000000);  // 2023-11-14 22:13:20
  const unsigned char stamp[] = {0xe7, 0x07, 11, 14, 22, 13, 20};
  std::string expected = cached.substr(0, 112);
  expected.append(reinterpret_cast<const char*>(stamp), sizeof stamp);

  for (std::size_t length : {0u, 1u, 118u, 120u}) {
    SCOPED_TRACE(testing::Message() << "length " << length);
    std::memset(&dev.record_, 0x77, sizeof dev.record_);
    const drelk_Data_t before = dev.record_;
    std::string bytes = cached + cached;
    bytes.resize(length);
    EXPECT_FALSE(host.load_from_cache(bytes));
    EXPECT_EQ(0, std::memcmp(&dev.record_, &before, sizeof before));
    EXPECT_FALSE(dev.dataReady_);
  }
  EXPECT_FALSE(dev.LoadFromCache(nullptr, 119));
  EXPECT_FALSE(dev.dataReady_);
  EXPECT_TRUE(ops("SendSP").empty());

  log.take();
  EXPECT_TRUE(host.load_from_cache(cached));
  EXPECT_EQ(log.take(), std::vector<std::string>{"rvSize is 0"});
  EXPECT_TRUE(dev.dataReady_);
  EXPECT_EQ(host::hex(&dev.record_, 119), host::hex(expected.data(), 119));
  ASSERT_EQ(backend.published.size(), 1u);
  EXPECT_EQ(backend.published[0].id, 5156);
  EXPECT_EQ(host::hex(backend.published[0].bytes.data(), backend.published[0].bytes.size()),
            host::hex(expected.data(), 119));
  ASSERT_EQ(backend.history.size(), 1u);
  EXPECT_EQ(backend.history[0], backend.published[0].bytes);
  EXPECT_EQ(dev.lastRoundTime_, time_from_string("2023-11-14 22:13:20"));
}

}  // namespace
