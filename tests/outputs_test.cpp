// The rules of the run's outputs: how alarm calls read as changes, what
// Home Assistant is told of each member, and the messages' payloads.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <ctime>
#include <string>

#include "discovery_members.h"
#include "mqtt_output.h"

namespace {

using drelk_mqtt::MemberKind;

TEST(Outputs, AlarmCallsReadAsChanges) {
  struct Case {
    const char* name;
    host::BoolAlarm alarm;
    const char* shown;  // the change's name
  } cases[] = {
      {"a fault alarm: its ID twice, then its name",
       {1, "0418", "0418", "水浸", "水浸", true, 1},
       "水浸"},
      {"a limit alarm: the signal, its ID, the value",
       {2, "室外温度", "0601", "41.5", "高温", true, 1},
       "室外温度"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto change = drelk_host::alarm_change(c.alarm);
    EXPECT_EQ(change.name, c.shown);
    EXPECT_EQ(change.level, c.alarm.level);
    EXPECT_EQ(change.text, c.alarm.text5);
    EXPECT_TRUE(change.active);
  }
}

TEST(Outputs, MembersAsHomeAssistantKnowsThem) {
  struct Case {
    const char* unit;
    const char* home_unit;
    const char* device_class;
  } cases[] = {
      {"°C", "°C", "temperature"},
      {"%RH", "%", "humidity"},
      {"µg/m³", "µg/m³", "pm25"},
      {"kW", "kW", "power"},
      {"A", "A", "current"},
      {"min", "min", "duration"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit);
    const auto home = drelk_host::home_unit(c.unit);
    EXPECT_EQ(home.unit, c.home_unit);
    EXPECT_EQ(home.device_class, c.device_class);
  }
  std::size_t alarms = 0, numbers = 0;
  for (const auto& m : drelk_host::discovery_members()) {
    alarms += m.kind == MemberKind::alarm;
    numbers += m.kind == MemberKind::numeric;
    if (m.key == "outdoor_humidity") {
      EXPECT_EQ(m.device_class, "humidity");
    }
    if (m.kind == MemberKind::alarm) {
      EXPECT_EQ(m.on_text + "/" + m.off_text, "alarm/normal");
    }
  }
  EXPECT_EQ(alarms, 27u);
  EXPECT_GT(numbers, 0u);
}

TEST(Outputs, Payloads) {
  const drelk_host::LocalTime t{2024, 3, 5, 7, 4, 9, 8 * 3600};
  const host::BoolAlarm alarm{1, "0418", "0418", "水浸", "水浸", false, 1};
  drelk_host::ControlOutcome done;
  done.ret = 1;
  done.answered = true;
  drelk_host::ControlOutcome failed;
  failed.error = "no such code";
  struct Case {
    const char* name;
    std::string payload, expected;
  } cases[] = {
      {"alarm", drelk_host::alarm_payload(3, drelk_host::alarm_change(alarm), alarm, t),
       R"({"time":"2024-03-05T07:04:09+08:00","device":3,"name":"水浸","level":1,"active":false,)"
       R"("text":"水浸","texts":["0418","0418","水浸","水浸"]})"},
      {"report", drelk_host::report_payload(3, {"120830300020", 25.3f}, t),
       R"({"time":"2024-03-05T07:04:09+08:00","device":3,"signal_id":"120830300020","value":25.3})"},
      {"result", drelk_host::result_payload(999, done),
       R"({"answered":true,"code":999,"result":"returned 1, 0 bytes","ret":1})"},
      {"refused", drelk_host::result_payload(999, failed),
       R"({"code":999,"error":"no such code"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.payload, c.expected);
  }
}

// The health message: the runner's health with its time and device, all
// failures summed for one sensor, and the last good exchange as a time.
TEST(Outputs, HealthPayload) {
  Json::Value health(Json::objectValue);
  health["state"] = "degraded";
  health["last_good_s"] = 5.4;
  health["total"]["failed"]["timeout"] = 3;
  health["total"]["failed"]["crc"] = 2;
  const std::time_t now = 1709593449;
  Json::Value v;
  ASSERT_TRUE(Json::Reader().parse(drelk_host::health_payload(3, health, now), v));
  EXPECT_EQ(v["device"].asUInt(), 3u);
  EXPECT_EQ(v["state"].asString(), "degraded");
  EXPECT_EQ(v["failures"].asUInt(), 5u);
  EXPECT_EQ(v["time"].asString(), drelk_host::iso8601(drelk_host::local_time(now)));
  EXPECT_EQ(v["last_seen"].asString(), drelk_host::iso8601(drelk_host::local_time(now - 5)));
  health.removeMember("last_good_s");  // never heard from
  health.removeMember("total");
  ASSERT_TRUE(Json::Reader().parse(drelk_host::health_payload(3, health, now), v));
  EXPECT_TRUE(v["last_seen"].isNull());
  EXPECT_EQ(v["failures"].asUInt(), 0u);
}

}  // namespace
