#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <string>

#include "fixture.h"

namespace {

// No signal configuration file exists anywhere, so mode 1 finds none
// whatever the working directory holds.
class NoFiles : public host::FakeSystem {
 public:
  int access(const char*, int) const override { return -1; }
};

class DeviceSettings : public drelk_test::DeviceTest {
 protected:
  DeviceSettings() { dev.set_system(&files); }

  // Settings whose "aoReportSetting" shows whether the host's own
  // InitSetting ran (it fills aoSettings_).
  static Json::Value settings_with(const Json::Value& app) {
    Json::Value s(Json::objectValue);
    if (!app.isNull()) s["appSetting"] = app;
    s["aoReportSetting"]["120830300020"]["period"] = 5;
    return s;
  }

  NoFiles files;
};

// "index" and "meter" are read like strtol and clamped to 1-15 and 1-10;
// a null member keeps the value the device had.
TEST_F(DeviceSettings, IndexAndMeterReadAndClamped) {
  struct Case {
    const char* key;
    Json::Value value;
    int32_t expected;
  } cases[] = {
      {"index", "3", 3},
      {"index", 2, 2},
      {"index", "0", 1},
      {"index", "-2", 1},
      {"index", "16", 15},
      {"index", "99999999999", 15},
      {"index", "-99999999999", 1},
      {"index", "7 abc", 7},
      {"index", "abc", 1},
      {"index", "", 1},
      {"index", 2.9, 2},
      {"index", true, 1},
      {"index", " 15", 15},
      {"index", Json::Value(), 5},
      {"meter", "3", 3},
      {"meter", 2, 2},
      {"meter", "0", 1},
      {"meter", "-2", 1},
      {"meter", "11", 10},
      {"meter", "99999999999", 10},
      {"meter", "7 abc", 7},
      {"meter", "abc", 1},
      {"meter", "", 1},
      {"meter", 2.9, 2},
      {"meter", true, 1},
      {"meter", "10", 10},
      {"meter", Json::Value(), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.key << " " << host::compact(c.value));
    dev.unit_index_ = 5;
    dev.meter_number_ = 5;
    Json::Value app(Json::objectValue);
    app[c.key] = c.value;
    host.init(17, settings_with(app));
    const bool index = std::string(c.key) == "index";
    EXPECT_EQ(index ? dev.unit_index_ : dev.meter_number_, c.expected);
    EXPECT_EQ(index ? dev.meter_number_ : dev.unit_index_, 5);
  }
}

// Without a usable "appSetting" nothing changes, yet the record gets the data
// ID and the base classes still take their settings.
TEST_F(DeviceSettings, MissingOrNonObjectAppSetting) {
  const Json::Value cases[] = {Json::Value(), Json::Value("index=3"), Json::Value(Json::arrayValue),
                               Json::Value(7)};
  unsigned id = 20;
  for (const auto& app : cases) {
    SCOPED_TRACE(host::compact(app));
    dev.unit_index_ = 4;
    dev.meter_number_ = 6;
    dev.aoSettings_.clear();
    EXPECT_TRUE(host.init(++id, settings_with(app)));
    EXPECT_EQ(dev.unit_index_, 4);
    EXPECT_EQ(dev.meter_number_, 6);
    EXPECT_EQ(dev.record_.data_id, id);
    EXPECT_EQ(dev.aoSettings_.count("120830300020"), 1u);
  }
  // A document that is not even an object is taken as holding nothing.
  EXPECT_TRUE(host.init(30, Json::Value("text")));
  EXPECT_EQ(dev.record_.data_id, 30u);
}

// An array where a number's text is read raises the JSON library's error;
// the base classes' settings are then not applied.
TEST_F(DeviceSettings, ContainerIndexRaises) {
  for (const char* key : {"index", "meter"}) {
    SCOPED_TRACE(key);
    Json::Value app(Json::objectValue);
    app[key] = Json::Value(Json::arrayValue);
    app["b_mode"] = 4;
    dev.aoSettings_.clear();
    dev.b_mode_ = BMode::SignalFile;
    EXPECT_THROW(host.init(17, settings_with(app)), Json::LogicError);
    EXPECT_TRUE(dev.aoSettings_.empty());
    EXPECT_EQ(dev.b_mode_, BMode::SignalFile);
  }
}

// The configured unit and meter steer the register addresses the device polls.
TEST_F(DeviceSettings, ConfiguredAddressesArePolled) {
  Json::Value app(Json::objectValue);
  app["index"] = "3";
  app["meter"] = 2;
  ASSERT_TRUE(host.init(17, settings_with(app)));
  EXPECT_EQ(dev.unit_index_, 3);
  EXPECT_EQ(dev.meter_number_, 2);
  EXPECT_EQ(dev.unit_address(16), 784);
  EXPECT_EQ(dev.meter_address(0), 4352);
  EXPECT_EQ(dev.record_.data_id, 17u);
  host.refresh_status();
  auto reads = ops("modbus_read_registers");
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0]["args"][0].asInt(), 0);
  EXPECT_EQ(reads[0]["args"][1].asInt(), 14);

  // Only the member given changes on a later configuration.
  app.removeMember("meter");
  app["index"] = 9;
  ASSERT_TRUE(host.init(17, settings_with(app)));
  EXPECT_EQ(dev.unit_index_, 9);
  EXPECT_EQ(dev.meter_number_, 2);
}

}  // namespace
