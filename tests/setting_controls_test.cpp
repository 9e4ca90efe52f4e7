// The controller's settings as Home Assistant sets them: every register the
// control tables write has one entity, and a value for it becomes the
// control that writes exactly that register with exactly that value.
#include "setting_controls.h"

#include <gtest/gtest.h>
#include <json/reader.h>

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "control_tables.h"

namespace {

using drelk_host::raw_setting_value;
using drelk_host::setting_controls;
using drelk_host::setting_request;
using drelk_host::SettingKind;

// Each case runs both ways: the raw count becomes text, and that text must read back to the same
// count. The scale is the number of steps in one unit, so 265 at scale 10 is "26.5". -5 at scale
// 10 is the delicate case: its whole part is 0, so the minus sign cannot come from the integer
// quotient.
TEST(SettingControls, RawValuesReadAsAPersonWritesThem) {
  struct Case {
    int raw, scale;
    const char* text;
  } cases[] = {{265, 10, "26.5"}, {-55, 10, "-5.5"}, {-5, 10, "-0.5"}, {-200, 10, "-20.0"},
               {0, 10, "0.0"},    {720, 1, "720"},   {-3, 1, "-3"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.raw) + " in steps of 1/" + std::to_string(c.scale));
    EXPECT_EQ(drelk_host::setting_value_text(c.raw, c.scale), c.text);
    EXPECT_EQ(raw_setting_value(c.text, c.scale), c.raw) << "reads back";
  }
}

// Trailing zeros are harmless, so "26.50" is 265 steps of 0.1, but "26.55" would be 265.5 steps
// and is refused rather than rounded. "99999999999" is beyond a 32-bit int and gets the same
// refusal as malformed text.
TEST(SettingControls, NumbersAreReadExactly) {
  struct Case {
    const char* text;
    int scale;
    int raw;          // when taken
    const char* why;  // part of the refusal; null: taken
  } cases[] = {
      {"26.5", 10, 265, nullptr},
      {"26", 10, 260, nullptr},
      {"26.50", 10, 265, nullptr},
      {"-5.5", 10, -55, nullptr},
      {"-0.5", 10, -5, nullptr},
      {"0", 1, 0, nullptr},
      {"24", 1, 24, nullptr},
      {"24.0", 1, 24, nullptr},
      {"007", 1, 7, nullptr},
      {"26.55", 10, 0, "between two steps of 0.1"},
      {"24.5", 1, 0, "between two steps of 1"},
      {"", 10, 0, "is not a number"},
      {"abc", 10, 0, "is not a number"},
      {"26.", 10, 0, "is not a number"},
      {".5", 10, 0, "is not a number"},
      {"+5", 10, 0, "is not a number"},
      {" 5", 10, 0, "is not a number"},
      {"5 ", 10, 0, "is not a number"},
      {"1e2", 10, 0, "is not a number"},
      {"0x10", 1, 0, "is not a number"},
      {"nan", 10, 0, "is not a number"},
      {"--5", 10, 0, "is not a number"},
      {"99999999999", 1, 0, "is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.text + "\" in steps of 1/" + std::to_string(c.scale));
    try {
      EXPECT_EQ(raw_setting_value(c.text, c.scale), c.raw);
      // Reached only when the conversion returned, so a case that expects a refusal fails here.
      EXPECT_EQ(c.why, nullptr) << "taken";
    } catch (const std::invalid_argument& e) {
      // The assertion must be fatal: the next line hands the pointer to find, which may not be
      // given null.
      ASSERT_NE(c.why, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.why), std::string::npos) << e.what();
    }
  }
}

// The register and value a request writes, as the device reads the request:
// code 310's setting row and SetValue, or code 320's command row.
struct Write {
  int reg_n;
  bool unit;
  int value;
  // All three fields take part, so a std::set keeps two values for one register apart, and
  // likewise the same number with and without the unit flag.
  bool operator<(const Write& o) const {
    return std::tie(unit, reg_n, value) < std::tie(o.unit, o.reg_n, o.value);
  }
};

// Turns a request back into the register write it stands for, by looking its ID up in the control
// tables. bare_ids matters for the command code only; a setting request is parsed as JSON either
// way.
Write write_of(const drelk_mqtt::ControlRequest& r, bool bare_ids) {
  std::string id = r.input;
  int value = 0;
  if (r.code == drelk_control::kSetSetting || !bare_ids) {
    Json::Value v;
    std::istringstream in(r.input);
    EXPECT_TRUE(in >> v) << r.input;
    id = v["signal_id"].asString();
    if (r.code == drelk_control::kSetSetting) value = v["SetValue"].asInt();
  }
  if (r.code == drelk_control::kSetSetting) {
    const auto* row = drelk_control::find_row(drelk_control::kSettings, id);
    EXPECT_NE(row, nullptr) << id;
    // An unknown ID is recorded as a failure above, and the empty Write then avoids dereferencing
    // null.
    return row ? Write{row->reg.n, row->reg.unit, value} : Write{};
  }
  EXPECT_EQ(r.code, drelk_control::kSelectCommand);
  const auto* row = drelk_control::find_row(drelk_control::kCommands, id);
  EXPECT_NE(row, nullptr) << id;
  // A command carries no value of its own; the value written comes from its table row.
  return row ? Write{row->reg.n, row->reg.unit, row->value} : Write{};
}

// Every register and value the tables can write is reachable through some
// entity; nothing else is.
TEST(SettingControls, EveryWriteOfTheTablesHasItsEntity) {
  std::set<Write> tables;
  for (const auto& row : drelk_control::kSettings) {
    // A span above 10 is stepped by its whole width, so only its two ends go in: 0 to 50 gives 0
    // and 50. A shorter span gives every value: 1 to 4 gives 1, 2, 3 and 4. Number entities are
    // tried at their ends only, so a setting spanning 2 to 10 has to be a select or a switch for
    // the sets to match.
    for (int v = row.low; v <= row.high; v += (row.high - row.low > 10 ? row.high - row.low : 1)) {
      tables.insert({row.reg.n, row.reg.unit, v});
    }
    tables.insert({row.reg.n, row.reg.unit, row.high});
  }
  for (const auto& row : drelk_control::kCommands)
    tables.insert({row.reg.n, row.reg.unit, row.value});

  std::set<Write> offered;
  std::set<std::string> keys;
  // Both passes fill the same set, so a request that decoded differently in one form would show up
  // as an extra write.
  for (const bool bare_ids : {false, true}) {
    for (const auto& c : setting_controls()) {
      SCOPED_TRACE(c.key + (bare_ids ? " (bare IDs)" : " (JSON)"));
      // The suffix keeps the second pass from colliding with the keys of the first.
      EXPECT_TRUE(keys.insert(c.key + (bare_ids ? "1" : "0")).second) << "one entity a register";
      if (c.kind == SettingKind::number) {
        for (const int raw : {c.setting->low, c.setting->high}) {
          const std::string text = drelk_host::setting_value_text(raw, c.scale);
          offered.insert(write_of(setting_request(c, text, bare_ids), bare_ids));
        }
        // Integer division drops the fraction, yet adding one still lands past the limit: a high
        // of 265 at scale 10 gives 27, which is 270 steps. The low end mirrors this: -55 gives -6,
        // or -60 steps.
        EXPECT_THROW(setting_request(c, std::to_string(c.setting->high / c.scale + 1), bare_ids),
                     std::invalid_argument);
        EXPECT_THROW(setting_request(c, std::to_string(c.setting->low / c.scale - 1), bare_ids),
                     std::invalid_argument);
      } else if (c.kind == SettingKind::select) {
        for (const auto& o : c.options)
          offered.insert(write_of(setting_request(c, o.text, bare_ids), bare_ids));
      } else {
        for (const char* p : {drelk_host::kSwitchOff, drelk_host::kSwitchOn}) {
          offered.insert(write_of(setting_request(c, p, bare_ids), bare_ids));
        }
      }
    }
  }
  // The loops below name the particular writes that differ.
  EXPECT_EQ(offered.size(), tables.size());
  for (const auto& w : tables) {
    EXPECT_EQ(offered.count(w), 1u) << (w.unit ? "U+" : "") << w.reg_n << " = " << w.value;
  }
  for (const auto& w : offered) {
    EXPECT_EQ(tables.count(w), 1u) << "not in the tables: " << w.reg_n << " = " << w.value;
  }
}

// Code 320 goes as the device's mode reads it: the bare ID in mode 1, an
// object otherwise.
TEST(SettingControls, CommandsFollowTheDevicesMode) {
  const auto* run_mode = drelk_host::find_setting_control("run_mode");
  ASSERT_NE(run_mode, nullptr);
  EXPECT_EQ(setting_request(*run_mode, "cooling", true).input, "140800300030");
  EXPECT_EQ(setting_request(*run_mode, "cooling", false).input, R"({"signal_id":"140800300030"})");
  EXPECT_EQ(setting_request(*run_mode, "off", false).input, R"({"signal_id":"140800300010"})");
  const auto* temperature = drelk_host::find_setting_control("ac_linkage_temperature");
  ASSERT_NE(temperature, nullptr);
  // A setting stays a JSON object even with bare IDs asked for, because it has to carry its value,
  // here 26.5 as 265 steps of 0.1. The text is compared exactly, so member order counts:
  // "SetValue" sorts before "signal_id" in byte order.
  EXPECT_EQ(setting_request(*temperature, "26.5", true).input,
            R"({"SetValue":265,"signal_id":"120830300020"})");
  // A key without a control gives null, so callers have to check before dereferencing.
  EXPECT_EQ(drelk_host::find_setting_control("outdoor_temperature"), nullptr);
}

}  // namespace
