// A record as drelk-host prints it: the members under their English keys,
// rounded to the registers' resolution, as a table block or one JSON line;
// the stamp read as local time; record files decoded record by record.
#include "record_view.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "distinct_record.h"
#include "member_glossary.h"
#include "record_decode.h"
#include "snapshot.h"
#include "time_zone.h"
#include "trace.h"

namespace {

using drelk_host::LocalTime;
using drelk_host::PrintedRecord;
using drelk_test::ScopedTimeZone;

// The shared record with distinct values, with a data ID and two more alarm
// bits set.
drelk_Data_t known_record() {
  drelk_Data_t r = drelk_test::distinct_record();
  r.data_id = 17;
  r.unit_fault_flags |= 0x8000;
  r.unit_alarm_flags |= 1u << 3;
  return r;
}

PrintedRecord printed(const drelk_Data_t& record) {
  PrintedRecord p;
  p.record = record;
  p.data_id = record.data_id;
  p.time = LocalTime{2024, 3, 5, 7, 4, 9, 8 * 3600};
  return p;
}

// The known record with an alarm raised and one cleared, a report and a
// change of the link counters.
PrintedRecord with_events() {
  PrintedRecord p = printed(known_record());
  p.alarms = {{"外部急停故障", 1, true, "外部急停故障"},
              {"室外温度", 2, false, ""},
              {"室外温度", 3, true, "当前值35.5高于阈值:30"}};
  p.reports = {{"120830300020", 25.3f}};
  p.link["requests"] = 16;
  p.link["exceptions"]["4"] = 1;
  return p;
}

// The lines of a text.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(RecordView, JsonLineOfAKnownRecord) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");  // the stamp shows its zone
  const std::string expected =
      R"({"time":"2024-03-05T07:04:09+08:00","device":17,"values":{)"
      R"("emergency_stop_enable":1,"smoke_alarm_enable":0,"fire_alarm_enable":0,)"
      R"("water_leak_alarm_enable":0,"indoor_pm25_alarm_enable":0,"outdoor_pm25_alarm_enable":0,)"
      R"("device_linkage_enable":1,"network_mode":"invalid","unit_count":3,"meter_count":2,)"
      R"("outdoor_temperature":25.3,"outdoor_humidity":65.5,"wet_bulb_temperature":-1.0,)"
      R"("indoor_pm25":35,"outdoor_pm25":80,"linkage_mode":"auto","season_mode":"summer",)"
      R"("group_linkage":"enabled","network_state":"offline",)"
      R"("outdoor_sensor_fault":"normal","indoor_pm25_sensor_fault":"normal",)"
      R"("outdoor_pm25_sensor_fault":"normal","external_emergency_stop":"normal",)"
      R"("external_fire_alarm":"normal","external_smoke_alarm":"normal",)"
      R"("external_water_leak":"normal","external_linkage_fault":"normal",)"
      R"("indoor_pm25_over_limit":"normal","outdoor_pm25_over_limit":"alarm",)"
      R"("run_state":"ventilation",)"
      R"("linkage_state":"linkage: unit off, indoor over temperature or humidity",)"
      R"("unit_fault":"fault","fresh_air_modbus_fault":"normal","indoor_sensor_fault":"normal",)"
      R"("motor_overcurrent":"normal","fresh_air_fan_fault":"normal",)"
      R"("exhaust_communication_fault":"normal","ac_communication_fault":"normal",)"
      R"("inlet_valve_fault":"normal","drain_valve_fault":"normal","water_shortage":"alarm",)"
      R"("indoor_temperature_over_limit":"normal","indoor_humidity_over_limit":"normal",)"
      R"("outdoor_over_limit":"normal","indoor_high_temperature":"alarm",)"
      R"("drain_timeout":"normal","refill_timeout":"normal","water_level_abnormal":"normal",)"
      R"("cleaning_fault":"normal","indoor_max_temperature":30.1,"indoor_max_humidity":99.9,)"
      R"("cleaning_active":"yes","total_run_time":65543,"linkage_run_time":8,"run_mode":"off",)"
      R"("ac_linkage_temperature":26.5,"ac_linkage_humidity":60.0,)"
      R"("temperature_hysteresis":2.0,"humidity_hysteresis":12.3,"stop_temperature":15.0,)"
      R"("restart_temperature":18.0,"auto_clean_interval":24,"auto_clean_duration":10,)"
      R"("water_shortage_alarm_delay":30,"manual_fan_speed":4,"manual_clean_request":1,)"
      R"("manual_clean_duration":65535,"meter_address_high":18,"meter_address_mid":52,)"
      R"("meter_address_low":86,"meter_online":"online","meter_active_power":-1,)"
      R"("phase_a_current":1,"phase_b_current":-1,"phase_c_current":655,)"
      R"("update_time":"2024-03-05T07:04:09+01:00"},)"
      R"("alarms":[{"name":"外部急停故障","level":1,"active":true,"text":"外部急停故障"},)"
      R"({"name":"室外温度","level":2,"active":false,"text":""},)"
      R"({"name":"室外温度","level":3,"active":true,"text":"当前值35.5高于阈值:30"}],)"
      R"("reports":[{"signal_id":"120830300020","value":25.3}],)"
      R"("link":{"exceptions":{"4":1},"requests":16}})"
      "\n";
  const std::string line = drelk_host::render_json(with_events());
  EXPECT_EQ(line, expected);
  Json::Value parsed;
  EXPECT_TRUE(Json::Reader().parse(line, parsed)) << "the line is JSON";
}

// The values of the known record worked out again from its bytes, apart
// from the program's member tables: each English key with the byte offset
// of its field, the reading the controller's registers call for, and the
// English of the few texts this record shows. A member table that reads
// the wrong field, bit or scale fails here even when the line above is
// copied along with it.
namespace oracle {

enum class Rule {
  flag,      // 1 when the bit is set, else 0
  count,     // the unsigned word
  tenths,    // the unsigned word in tenths, one decimal
  celsius,   // a temperature: the word as signed 16-bit tenths, one decimal
  text,      // the English of the word's code
  alarm,     // "alarm" when the bit is set, else "normal"
  fault,     // "fault" when the bit is set, else "normal"
  run_time,  // low + 65536 x high + added part / 10, unsigned 32-bit
  meter,     // high:low as signed 32-bit, / 100 toward zero
  stamp,     // the local time the seven stamp bytes give
};

// A code table: codes at or past `codes` read "invalid"; `english` holds
// the codes whose English a test here needs.
struct Texts {
  unsigned codes;
  std::vector<std::pair<unsigned, std::string>> english;
};

const Texts kNetworkModes{4, {{0, "disabled"}, {1, "CAT1"}, {2, "W5500"}, {3, "dual network"}}};
const Texts kLinkageModes{3, {{0, "off"}, {1, "forced"}, {2, "auto"}}};
const Texts kSeasonModes{3, {{0, "auto"}, {1, "summer"}, {2, "winter"}}};
const Texts kGroupLinkage{2, {{0, "disabled"}, {1, "enabled"}}};
const Texts kOnline{2, {{0, "offline"}, {1, "online"}}};
const Texts kRunStates{6,
                       {{0, "offline"},
                        {1, "off"},
                        {2, "standby"},
                        {3, "cleaning"},
                        {4, "cooling"},
                        {5, "ventilation"}}};
const Texts kLinkageStates{18, {{17, "linkage: unit off, indoor over temperature or humidity"}}};
const Texts kYesNo{2, {{0, "no"}, {1, "yes"}}};
const Texts kRunModes{4, {{0, "auto"}, {1, "cooling"}, {2, "ventilation"}, {3, "off"}}};

struct Member {
  const char* key;
  Rule rule;
  std::size_t at;       // the field's offset; a run time's low word, a meter's high word
  unsigned bit = 0;     // of a flag, alarm or fault
  std::size_t at2 = 0;  // a run time's high word, a meter's low word
  std::size_t at3 = 0;  // a run time's added part
  const Texts* texts = nullptr;
};

Member bit(const char* key, Rule rule, std::size_t at, unsigned b) {
  return {key, rule, at, b};
}
Member word(const char* key, Rule rule, std::size_t at) {
  return {key, rule, at};
}
Member text(const char* key, std::size_t at, const Texts& t) {
  return {key, Rule::text, at, 0, 0, 0, &t};
}

const std::vector<Member>& members() {
  static const std::vector<Member> kMembers = {
      bit("emergency_stop_enable", Rule::flag, 4, 0),
      bit("smoke_alarm_enable", Rule::flag, 4, 1),
      bit("fire_alarm_enable", Rule::flag, 4, 2),
      bit("water_leak_alarm_enable", Rule::flag, 4, 3),
      bit("indoor_pm25_alarm_enable", Rule::flag, 4, 4),
      bit("outdoor_pm25_alarm_enable", Rule::flag, 4, 5),
      bit("device_linkage_enable", Rule::flag, 4, 6),
      text("network_mode", 6, kNetworkModes),
      word("unit_count", Rule::count, 8),
      word("meter_count", Rule::count, 10),
      word("outdoor_temperature", Rule::celsius, 12),
      word("outdoor_humidity", Rule::tenths, 14),
      word("wet_bulb_temperature", Rule::celsius, 16),
      word("indoor_pm25", Rule::count, 18),
      word("outdoor_pm25", Rule::count, 20),
      text("linkage_mode", 22, kLinkageModes),
      text("season_mode", 24, kSeasonModes),
      text("group_linkage", 26, kGroupLinkage),
      text("network_state", 28, kOnline),
      bit("outdoor_sensor_fault", Rule::alarm, 30, 0),
      bit("indoor_pm25_sensor_fault", Rule::alarm, 30, 1),
      bit("outdoor_pm25_sensor_fault", Rule::alarm, 30, 2),
      bit("external_emergency_stop", Rule::alarm, 30, 3),
      bit("external_fire_alarm", Rule::alarm, 30, 4),
      bit("external_smoke_alarm", Rule::alarm, 30, 5),
      bit("external_water_leak", Rule::alarm, 30, 6),
      bit("external_linkage_fault", Rule::alarm, 30, 7),
      bit("indoor_pm25_over_limit", Rule::alarm, 30, 8),
      bit("outdoor_pm25_over_limit", Rule::alarm, 30, 9),
      text("run_state", 32, kRunStates),
      text("linkage_state", 34, kLinkageStates),
      bit("unit_fault", Rule::fault, 36, 0),
      bit("fresh_air_modbus_fault", Rule::alarm, 36, 4),
      bit("indoor_sensor_fault", Rule::alarm, 36, 5),
      bit("motor_overcurrent", Rule::alarm, 36, 7),
      bit("fresh_air_fan_fault", Rule::alarm, 36, 8),
      bit("exhaust_communication_fault", Rule::alarm, 36, 9),
      bit("ac_communication_fault", Rule::alarm, 36, 10),
      bit("inlet_valve_fault", Rule::alarm, 36, 13),
      bit("drain_valve_fault", Rule::alarm, 36, 14),
      bit("water_shortage", Rule::alarm, 36, 15),
      bit("indoor_temperature_over_limit", Rule::alarm, 38, 0),
      bit("indoor_humidity_over_limit", Rule::alarm, 38, 1),
      bit("outdoor_over_limit", Rule::alarm, 38, 2),
      bit("indoor_high_temperature", Rule::alarm, 38, 3),
      bit("drain_timeout", Rule::alarm, 38, 6),
      bit("refill_timeout", Rule::alarm, 38, 7),
      bit("water_level_abnormal", Rule::alarm, 38, 8),
      bit("cleaning_fault", Rule::alarm, 38, 9),
      word("indoor_max_temperature", Rule::celsius, 40),
      word("indoor_max_humidity", Rule::tenths, 42),
      text("cleaning_active", 48, kYesNo),
      {"total_run_time", Rule::run_time, 50, 0, 52, 58},
      {"linkage_run_time", Rule::run_time, 54, 0, 56, 60},
      text("run_mode", 62, kRunModes),
      word("ac_linkage_temperature", Rule::celsius, 64),
      word("ac_linkage_humidity", Rule::tenths, 66),
      word("temperature_hysteresis", Rule::celsius, 68),
      word("humidity_hysteresis", Rule::tenths, 70),
      word("stop_temperature", Rule::celsius, 72),
      word("restart_temperature", Rule::celsius, 74),
      word("auto_clean_interval", Rule::count, 76),
      word("auto_clean_duration", Rule::count, 78),
      word("water_shortage_alarm_delay", Rule::count, 80),
      word("manual_fan_speed", Rule::count, 82),
      word("manual_clean_request", Rule::count, 84),
      word("manual_clean_duration", Rule::count, 86),
      word("meter_address_high", Rule::count, 88),
      word("meter_address_mid", Rule::count, 90),
      word("meter_address_low", Rule::count, 92),
      text("meter_online", 94, kOnline),
      {"meter_active_power", Rule::meter, 96, 0, 98},
      {"phase_a_current", Rule::meter, 100, 0, 102},
      {"phase_b_current", Rule::meter, 104, 0, 106},
      {"phase_c_current", Rule::meter, 108, 0, 110},
      word("update_time", Rule::stamp, 112),
  };
  return kMembers;
}

using Bytes = std::vector<unsigned char>;

Bytes bytes_of(const drelk_Data_t& record) {
  static_assert(sizeof record == 119, "the record is 119 packed bytes");
  const auto* p = reinterpret_cast<const unsigned char*>(&record);
  return Bytes(p, p + sizeof record);
}

// A little-endian word.
unsigned word_at(const Bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}

std::string tenths_text(long tenths) {
  return (tenths < 0 ? "-" : "") + std::to_string(std::labs(tenths) / 10) + "." +
         std::to_string(std::labs(tenths) % 10);
}

std::string two(unsigned n) {
  return (n < 10 ? "0" : "") + std::to_string(n);
}

// The member's value as the JSON line writes it: a number's text, or a
// text in quotes.
std::string expected(const Member& m, const Bytes& b) {
  const unsigned w = word_at(b, m.at);
  const bool set = (w >> m.bit) & 1u;
  switch (m.rule) {
    case Rule::flag:
      return set ? "1" : "0";
    case Rule::count:
      return std::to_string(w);
    case Rule::tenths:
      return tenths_text(static_cast<long>(w));
    case Rule::celsius:
      return tenths_text(w >= 0x8000 ? static_cast<long>(w) - 0x10000 : static_cast<long>(w));
    case Rule::text: {
      if (w >= m.texts->codes) return "\"invalid\"";
      for (const auto& t : m.texts->english) {
        if (t.first == w) return "\"" + t.second + "\"";
      }
      ADD_FAILURE() << m.key << ": no English here for code " << w;
      return "";
    }
    case Rule::alarm:
      return set ? "\"alarm\"" : "\"normal\"";
    case Rule::fault:
      return set ? "\"fault\"" : "\"normal\"";
    case Rule::run_time: {
      const uint32_t sum =
          static_cast<uint32_t>(w) + 65536u * word_at(b, m.at2) + word_at(b, m.at3) / 10u;
      return std::to_string(static_cast<int32_t>(sum));
    }
    case Rule::meter: {
      const uint32_t joined = (static_cast<uint32_t>(w) << 16) | word_at(b, m.at2);
      return std::to_string(static_cast<int32_t>(joined) / 100);
    }
    case Rule::stamp:
      // Read in UTC by the test, so the zone is +00:00.
      return "\"" + std::to_string(w) + "-" + two(b[m.at + 2]) + "-" + two(b[m.at + 3]) + "T" +
             two(b[m.at + 4]) + ":" + two(b[m.at + 5]) + ":" + two(b[m.at + 6]) + "+00:00\"";
  }
  return "";
}

// The text of a member's value in a line of JSON, as written.
std::string written(const std::string& line, const std::string& key) {
  const std::string head = "\"" + key + "\":";
  const std::size_t at = line.find(head);
  if (at == std::string::npos) return "(missing)";
  const std::size_t from = at + head.size();
  if (line[from] == '"') return line.substr(from, line.find('"', from + 1) + 1 - from);
  return line.substr(from, line.find_first_of(",}", from) - from);
}

}  // namespace oracle

TEST(RecordView, JsonValuesReadFromTheRecordsBytes) {
  ScopedTimeZone tz("UTC0");
  const drelk_Data_t record = known_record();
  const oracle::Bytes bytes = oracle::bytes_of(record);
  const std::string line = drelk_host::render_json(printed(record));
  Json::Value parsed;
  ASSERT_TRUE(Json::Reader().parse(line, parsed)) << line;
  const uint32_t data_id =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
  EXPECT_EQ(parsed["device"].asUInt(), data_id);

  const Json::Value& values = parsed["values"];
  std::set<std::string> keys;
  for (const auto& m : oracle::members()) {
    SCOPED_TRACE(m.key);
    keys.insert(m.key);
    const std::string want = oracle::expected(m, bytes);
    ASSERT_FALSE(want.empty());
    ASSERT_TRUE(values.isMember(m.key));
    const Json::Value& v = values[m.key];
    if (want.front() == '"') {
      ASSERT_TRUE(v.isString());
      EXPECT_EQ("\"" + v.asString() + "\"", want);
    } else {
      ASSERT_TRUE(v.isNumeric());
      EXPECT_EQ(v.asDouble(), std::stod(want));
      // Written to the register's resolution: a whole number without a
      // point, tenths with exactly one decimal.
      EXPECT_EQ(oracle::written(line, m.key), want);
    }
  }
  ASSERT_EQ(keys.size(), 76u);
  std::set<std::string> shown;
  for (const std::string& name : values.getMemberNames()) shown.insert(name);
  EXPECT_EQ(shown, keys);
}

// Without events the lists are empty and the link an empty object; a record
// that was never stamped has no time.
TEST(RecordView, JsonLineWithoutEventsOrTime) {
  PrintedRecord p = printed(known_record());
  p.time.reset();
  const std::string line = drelk_host::render_json(p);
  EXPECT_EQ(line.rfind(R"({"time":null,"device":17,"values":{"emergency_stop_enable":1,)", 0), 0u)
      << line;
  EXPECT_NE(line.find(R"(},"alarms":[],"reports":[],"link":{}})"
                      "\n"),
            std::string::npos)
      << line;
}

TEST(RecordView, TableRows) {
  ScopedTimeZone tz("UTC0");
  const std::vector<std::string> lines = lines_of(drelk_host::render_table(with_events()));
  ASSERT_EQ(lines.size(), 1u + 76u + 3u + 1u + 1u);
  EXPECT_EQ(lines.front(), "device 17, 2024-03-05T07:04:09+08:00");
  // A number with its unit, a text with its English, a text that is its own
  // English, the events after the members.
  const struct {
    std::size_t line;
    const char* text;
  } cases[] = {
      {1, "  emergency_stop_enable          1"},
      {8, "  network_mode                   无效值 (invalid)"},
      {9, "  unit_count                     3"},
      {11, "  outdoor_temperature            25.3 °C"},
      {12, "  outdoor_humidity               65.5 %RH"},
      {14, "  indoor_pm25                    35 µg/m³"},
      {15, "  outdoor_pm25                   80 µg/m³"},
      {17, "  season_mode                    夏季 (summer)"},
      {29, "  outdoor_pm25_over_limit        告警 (alarm)"},
      {31,
       "  linkage_state                  机组关机但关联室内超温超湿联动 (linkage: unit off, "
       "indoor over temperature or humidity)"},
      {32, "  unit_fault                     故障 (fault)"},
      {53, "  total_run_time                 65543 h"},
      {58, "  temperature_hysteresis         2.0 °C"},
      {72, "  meter_active_power             -1 kW"},
      {76, "  update_time                    2024-03-05T07:04:09+00:00"},
      {77, "  alarm raised: 外部急停故障 (external_emergency_stop), level 1"},
      {78, "  alarm cleared: 室外温度 (outdoor_temperature), level 2"},
      {79, "  alarm raised: 室外温度 (outdoor_temperature), level 3, 当前值35.5高于阈值:30"},
      {80, "  report: 120830300020 = 25.3"},
      {81, "  link: exceptions 4 +1, requests +16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "line " << c.line);
    EXPECT_EQ(lines[c.line], c.text);
  }
}

// The controller's own members and fault alarms are those of its global
// registers; a unit's members, and a limit alarm named by a global
// member's signal, are the device's.
TEST(RecordView, ControllerWideMembersAndAlarms) {
  const struct {
    const char* name;
    bool member;  // controller_wide
    bool alarm;   // controller_alarm of a fault alarm so named
  } cases[] = {
      {"急停开关使能", true, false},       // the first global register's first bit
      {"室外温度", true, false},           // a reading: as a limit alarm, the device's
      {"网络状态", true, false},           // the last reading of the global block
      {"外部急停故障", true, true},        // a fault alarm of the system alarm flags
      {"室外PM2．5超限报警", true, true},  // its last
      {"运行状态", false, false},          // the unit block's first
      {"缺水故障", false, false},          // a unit's fault alarm
      {"电表有功功率", false, false},      // the meter's
      {"更新时间", false, false},          // the stamp
      {"no such member", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drelk_host::controller_wide(c.name), c.member);
    EXPECT_EQ(drelk_host::controller_alarm({c.name, 1, true, ""}), c.alarm);
  }
}

// A unit whose controller another device's rounds show: its table leaves
// out the 29 controller-wide members and the controller's alarms, names the
// device that shows them, and keeps its own and its limit alarms.
TEST(RecordView, TableOfAUnitWhoseControllerIsShownElsewhere) {
  PrintedRecord p = with_events();
  p.controller_with = 3;
  const std::vector<std::string> lines = lines_of(drelk_host::render_table(p));
  ASSERT_EQ(lines.size(), 1u + 1u + (76u - 29u) + 2u + 1u + 1u);
  EXPECT_EQ(lines[1], "  controller-wide values: with device 3");
  EXPECT_EQ(lines[2].rfind("  run_state ", 0), 0u) << lines[2];
  EXPECT_EQ(lines[49], "  alarm cleared: 室外温度 (outdoor_temperature), level 2");
  for (const auto& line : lines) EXPECT_EQ(line.find("outdoor_humidity"), std::string::npos);
  // JSON keeps every member for a program that reads it.
  EXPECT_EQ(drelk_host::render_json(p), drelk_host::render_json(with_events()));
}

// The summary: one line for the device, with its health (state, the
// round's time, its failures), its readings and its own alarms; the
// controller's readings and alarms below it only where this device shows
// them; a decoded record has no health to show.
TEST(RecordView, SummaryLines) {
  Json::Value health(Json::objectValue);
  health["state"] = "online";
  health["round_ms"] = 414;
  health["failed"] = Json::Value(Json::objectValue);
  const std::string readings =
      "run_state ventilation, indoor_max_temperature 30.1 °C, indoor_max_humidity 99.9 %RH, "
      "meter_active_power -1 kW";
  const std::string device = "device 17, 2024-03-05T07:04:09+08:00: ";
  const std::string unit = device + "online, round 0.41 s, failures: none; " + readings;
  const std::string controller =
      "  controller: outdoor_temperature 25.3 °C, outdoor_humidity 65.5 %RH, indoor_pm25 35 "
      "µg/m³, outdoor_pm25 80 µg/m³, linkage_mode auto, network_state offline";
  const struct {
    const char* what;
    unsigned controller_with;
    bool health;
    bool events;
    std::string expected;
  } cases[] = {
      {"shows its controller", 0, true, false, unit + "\n" + controller + "\n"},
      {"its controller shown elsewhere", 2, true, false, unit + "\n"},
      {"alarms apart", 0, true, true,
       unit + "; alarms raised: outdoor_temperature; cleared: outdoor_temperature\n" + controller +
           "; alarms raised: external_emergency_stop\n"},
      {"controller alarms left out", 2, true, true,
       unit + "; alarms raised: outdoor_temperature; cleared: outdoor_temperature\n"},
      {"decoded, no health", 0, false, false, device + readings + "\n" + controller + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PrintedRecord p = c.events ? with_events() : printed(known_record());
    p.controller_with = c.controller_with;
    if (c.health) p.health = health;
    EXPECT_EQ(drelk_host::render(drelk_host::PrintFormat::summary, p), c.expected);
  }
}

// Each member the summary names is a published member: the device's line
// names the unit's own, the controller's line the controller's.
TEST(RecordView, SummaryNamesPublishedMembers) {
  const auto controller_wide_key = [](const std::string& key) -> std::optional<bool> {
    for (const auto& g : drelk_glossary::kMemberGlosses) {
      if (key == g.key) return drelk_host::controller_wide(g.name);
    }
    return std::nullopt;
  };
  for (const char* key : drelk_host::kSummaryUnitKeys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(controller_wide_key(key), std::optional<bool>(false));
  }
  for (const char* key : drelk_host::kSummaryControllerKeys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(controller_wide_key(key), std::optional<bool>(true));
  }
}

// Every name --print takes reads back as its own form.
TEST(RecordView, PrintFormatNames) {
  const auto& names = drelk_host::print_format_names();
  ASSERT_EQ(names.size(), 3u);
  for (std::size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(drelk_host::print_format(names[i]), static_cast<drelk_host::PrintFormat>(i));
  }
  EXPECT_EQ(drelk_host::print_format("summary"), drelk_host::PrintFormat::summary);
}

// A link given as an empty change says so; none given shows no link line.
TEST(RecordView, TableLinkLine) {
  PrintedRecord p = printed(known_record());
  EXPECT_EQ(lines_of(drelk_host::render_table(p)).size(), 77u);
  p.link = Json::Value(Json::objectValue);
  EXPECT_EQ(lines_of(drelk_host::render_table(p)).back(), "  link: no change");
}

// A device's health as the console shows it, with a completed round's
// record and for a stopped round (a line of its own in the summary): its
// state, the round's time and the round's failures by kind.
TEST(RecordView, HealthOfCompletedAndStoppedRounds) {
  Json::Value health;
  Json::Reader().parse(R"({"state": "degraded", "round_s": 2.414, "why": "w",
      "round": {"ok": 15, "failed": {"timeout": 1, "crc": 2}, "exceptions": {}},
      "total": {"ok": 99}})",
                       health);
  const Json::Value shown = drelk_host::shown_health(health);
  EXPECT_EQ(host::compact(shown),
            R"({"failed":{"crc":2,"timeout":1},"round_ms":2414,"state":"degraded"})");
  PrintedRecord p = printed(known_record());
  p.health = shown;
  EXPECT_EQ(lines_of(drelk_host::render_table(p)).back(),
            "  health: degraded, round 2.41 s, failures: crc 2, timeout 1");
  const std::string line = drelk_host::render_json(p);
  EXPECT_NE(line.find(R"(,"link":{},"health":{"failed":{"crc":2,"timeout":1},"round_ms":2414,)"
                      R"("state":"degraded"}})"),
            std::string::npos)
      << line;

  health["state"] = "offline";
  health["round_s"] = 0.15;
  health["round"]["failed"] = Json::Value(Json::objectValue);
  health["round"]["failed"]["timeout"] = 1;
  const auto time = *p.time;
  EXPECT_EQ(drelk_host::render_stopped(drelk_host::PrintFormat::table, 3, time,
                                       "read (0, 14): no reply within 150 ms",
                                       drelk_host::shown_health(health)),
            "device 3, 2024-03-05T07:04:09+08:00: round stopped, read (0, 14): no reply within "
            "150 ms\n  health: offline, round 0.15 s, failures: timeout 1\n");
  EXPECT_EQ(drelk_host::render_stopped(drelk_host::PrintFormat::summary, 3, time,
                                       "read (0, 14): no reply within 150 ms",
                                       drelk_host::shown_health(health)),
            "device 3, 2024-03-05T07:04:09+08:00: round stopped, read (0, 14): no reply within "
            "150 ms; offline, round 0.15 s, failures: timeout 1\n");
  EXPECT_EQ(drelk_host::render_stopped(drelk_host::PrintFormat::json, 3, time, "why",
                                       drelk_host::shown_health(health)),
            R"({"completed":false,"device":3,"health":{"failed":{"timeout":1},"round_ms":150,)"
            R"("state":"offline"},"time":"2024-03-05T07:04:09+08:00","why":"why"})"
            "\n");
  // No health told: the record shows none, as a decoded file's.
  EXPECT_EQ(drelk_host::render_json(printed(known_record())).find("health"), std::string::npos);
}

// Every tenths value shows as the register's value with one decimal, as an
// integer reading of the register would write it: a signed one for a
// temperature, an unsigned one for humidity.
TEST(RecordView, TenthsRoundToTheRegister) {
  drelk_Data_t r = known_record();
  std::vector<unsigned> raws = {65526, 65535};
  for (unsigned raw = 0; raw <= 65535; raw += raw < 1000 ? 1 : 97) raws.push_back(raw);
  for (unsigned raw : raws) {
    r.outdoor_temperature = static_cast<uint16_t>(raw);
    r.outdoor_humidity = static_cast<uint16_t>(raw);
    PrintedRecord p = printed(r);
    const std::string line = drelk_host::render_json(p);
    const int temperature = static_cast<int16_t>(raw);
    const std::string sign = temperature < 0 ? "-" : "";
    const std::string expected_temperature = "\"outdoor_temperature\":" + sign +
                                             std::to_string(std::abs(temperature) / 10) + "." +
                                             std::to_string(std::abs(temperature) % 10) + ",";
    const std::string expected_humidity =
        "\"outdoor_humidity\":" + std::to_string(raw / 10) + "." + std::to_string(raw % 10) + ",";
    ASSERT_NE(line.find(expected_temperature), std::string::npos) << "raw " << raw;
    ASSERT_NE(line.find(expected_humidity), std::string::npos) << "raw " << raw;
  }
}

// The English table names exactly the members the snapshot publishes.
TEST(RecordView, GlossaryNamesThePublishedMembers) {
  Json::Value document(Json::objectValue);
  drelk_snapshot::assign_members(document, known_record(), nullptr);
  std::set<std::string> published, glossed;
  for (const std::string& name : document.getMemberNames()) published.insert(name);
  for (const auto& g : drelk_glossary::kMemberGlosses) glossed.insert(g.name);
  EXPECT_EQ(glossed, published);
  EXPECT_EQ(published.size(), drelk_snapshot::kMemberCount);
}

TEST(RecordView, StampAsLocalTime) {
  const struct {
    const char* tz;
    int year, month, day, hour, minute, second;
    const char* expected;  // null: no time
  } cases[] = {
      {"UTC0", 2024, 3, 5, 7, 4, 9, "2024-03-05T07:04:09+00:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2024, 1, 15, 12, 0, 0, "2024-01-15T12:00:00+01:00"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2024, 7, 15, 12, 0, 0, "2024-07-15T12:00:00+02:00"},
      {"EST5", 2025, 12, 31, 23, 59, 59, "2025-12-31T23:59:59-05:00"},
      {"IST-5:30", 2024, 2, 29, 0, 0, 0, "2024-02-29T00:00:00+05:30"},
      {"NST3:30", 2024, 6, 1, 8, 30, 0, "2024-06-01T08:30:00-03:30"},
      {"UTC0", 0, 0, 0, 0, 0, 0, nullptr},  // never stamped
      {"UTC0", 2024, 13, 1, 0, 0, 0, nullptr},
      {"UTC0", 2023, 2, 29, 0, 0, 0, nullptr},
      {"UTC0", 2024, 4, 31, 0, 0, 0, nullptr},
      {"UTC0", 2024, 4, 30, 24, 0, 0, nullptr},
      {"UTC0", 2024, 4, 30, 23, 60, 0, nullptr},
      {"UTC0", 0, 1, 1, 0, 0, 0, nullptr},  // before the clock's epoch
      {"UTC0", 1969, 12, 31, 23, 59, 59, nullptr},
      {"UTC0", 1970, 1, 1, 0, 0, 0, "1970-01-01T00:00:00+00:00"},
      // A 32-bit clock (the target's time_t) ends in 2038: a stamp past it
      // is no time it can give.
      {"UTC0", 9999, 12, 31, 23, 59, 59,
       sizeof(std::time_t) >= 8 ? "9999-12-31T23:59:59+00:00" : nullptr},
      {"UTC0", 10000, 1, 1, 0, 0, 0, nullptr},  // past the calendar's end
      {"UTC0", 65535, 12, 31, 0, 0, 0, nullptr},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 2024, 3, 31, 2, 30, 0, nullptr},  // skipped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tz << " " << c.year << "-" << c.month << "-" << c.day
                                    << " " << c.hour << ":" << c.minute << ":" << c.second);
    ScopedTimeZone tz(c.tz);
    drelk_Data_t r{};
    r.stamp_year = static_cast<uint16_t>(c.year);
    r.stamp_month = static_cast<uint8_t>(c.month);
    r.stamp_day = static_cast<uint8_t>(c.day);
    r.stamp_hour = static_cast<uint8_t>(c.hour);
    r.stamp_minute = static_cast<uint8_t>(c.minute);
    r.stamp_second = static_cast<uint8_t>(c.second);
    const auto t = drelk_host::stamp_time(r);
    if (!c.expected) {
      EXPECT_FALSE(t.has_value());
      continue;
    }
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(drelk_host::iso8601(*t), c.expected);
  }
}

TEST(RecordView, LocalTimeOfACalendarTime) {
  ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(drelk_host::iso8601(drelk_host::local_time(1700000000)), "2023-11-14T23:13:20+01:00");
}

TEST(RecordView, CounterChange) {
  auto parse = [](const char* text) {
    Json::Value v;
    Json::Reader().parse(text, v);
    return v;
  };
  const struct {
    const char* before;
    const char* after;
    const char* change;
  } cases[] = {
      {R"({"requests":16,"replies":16})", R"({"requests":32,"replies":16})", R"({"requests":16})"},
      {R"({"requests":16})", R"({"requests":16})", "{}"},
      {"null", R"({"requests":16,"timeouts":0})", R"({"requests":16})"},
      {R"({"exceptions":{}})", R"({"exceptions":{"2":1}})", R"({"exceptions":{"2":1}})"},
      {R"({"exceptions":{"2":1,"4":3}})", R"({"exceptions":{"2":1,"4":5}})",
       R"({"exceptions":{"4":2}})"},
      {R"({"exceptions":{"2":1}})", R"({"exceptions":{"2":1}})", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after);
    EXPECT_EQ(host::compact(drelk_host::counter_change(parse(c.before), parse(c.after))), c.change);
  }
}

// A record file: each record with its own stamp and data ID; a tail that
// is not a whole record is counted, not printed.
TEST(RecordDecode, RecordsOfAFile) {
  ScopedTimeZone tz("UTC0");
  drelk_Data_t first = known_record(), second = known_record();
  second.data_id = 23;
  second.stamp_day = 6;
  const std::string two = std::string(reinterpret_cast<const char*>(&first), sizeof first) +
                          std::string(reinterpret_cast<const char*>(&second), sizeof second);
  const struct {
    std::size_t length;  // bytes of the file
    std::size_t records, left_over;
  } cases[] = {{0, 0, 0}, {119, 1, 0}, {238, 2, 0}, {118, 0, 118}, {124, 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes");
    for (auto format : {drelk_host::PrintFormat::json, drelk_host::PrintFormat::table,
                        drelk_host::PrintFormat::summary}) {
      SCOPED_TRACE(static_cast<int>(format));
      std::istringstream in((two + std::string(10, '\0')).substr(0, c.length));
      std::string out;
      const auto result = drelk_host::decode_records(in, format, [&out](const std::string& text) {
        out += text;
        return std::string();
      });
      EXPECT_EQ(result.records, c.records);
      EXPECT_EQ(result.left_over, c.left_over);
      EXPECT_EQ(result.write_error, "");
      std::string expected;
      for (std::size_t i = 0; i < c.records; ++i) {
        PrintedRecord p = printed(i == 0 ? first : second);
        p.time = LocalTime{2024, 3, i == 0 ? 5 : 6, 7, 4, 9, 0};
        if (format == drelk_host::PrintFormat::table && i > 0) expected += "\n";
        expected += drelk_host::render(format, p);
      }
      EXPECT_EQ(out, expected);
    }
  }
}

// An output that fails ends the decoding at once, however much input is
// left: an endless input into a full device must not spin.
TEST(RecordDecode, StopsAtTheFirstFailedWrite) {
  const drelk_Data_t r = known_record();
  const std::string one(reinterpret_cast<const char*>(&r), sizeof r);
  for (std::size_t fails_at : {0u, 1u, 3u}) {
    SCOPED_TRACE(testing::Message() << "the write of record " << fails_at << " fails");
    std::istringstream in(one + one + one + one + one);
    std::size_t writes = 0;
    const auto result = drelk_host::decode_records(
        in, drelk_host::PrintFormat::json, [&writes, fails_at](const std::string&) {
          return writes++ == fails_at ? std::string("No space left on device") : std::string();
        });
    EXPECT_EQ(result.records, fails_at);
    EXPECT_EQ(result.write_error, "No space left on device");
    EXPECT_EQ(writes, fails_at + 1) << "no write after the failed one";
  }
}

}  // namespace
