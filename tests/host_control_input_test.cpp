// A control's input reads the same on every path that issues one: the
// command line (and the site file, which takes its texts) and an MQTT
// request's text. The words of a write are decimal words on all of them,
// never the text's bytes taken as words.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "control_input.h"
#include "control_request.h"
#include "host_options.h"
#include "mqtt_error.h"
#include "plugin_library.h"
#include "trace.h"

namespace {

std::string words(std::vector<uint16_t> w) {
  std::string bytes(w.size() * 2, '\0');
  std::memcpy(bytes.data(), w.data(), bytes.size());
  return bytes;
}

// What the command line makes of "CODE INPUT": the input bytes, or
// "refused: " and the reason.
std::string by_command_line(int code, const std::string& input) {
  try {
    return drelk_host::parse_control(std::to_string(code) + " " + input).input;
  } catch (const drelk_host::HostError& e) {
    return std::string("refused: ") + e.what();
  }
}

// What an MQTT request {"code": CODE, "input": INPUT} makes of the same.
std::string by_mqtt(int code, const std::string& input) {
  Json::Value request(Json::objectValue);
  request["code"] = code;
  request["input"] = input;
  try {
    return drelk_mqtt::parse_control_request(host::compact(request), 1).input;
  } catch (const drelk_mqtt::MqttError& e) {
    return std::string("refused: ") + e.what();
  }
}

bool refused(const std::string& outcome) {
  return outcome.rfind("refused: ", 0) == 0;
}

TEST(ControlInput, EveryPathReadsTheSameWords) {
  struct Case {
    int code;
    std::string text;
    std::string input;  // the bytes the device gets; empty: refused
    std::string why;    // part of the refusal
  } cases[] = {
      {206, "290 271", words({290, 271}), ""},
      {206, "  290   271 ", words({290, 271}), ""},
      {206, "5 0", words({5, 0}), ""},
      {206, "0 65535", words({0, 65535}), ""},
      {206, "00290 271", words({290, 271}), ""},
      {210, "290 1 2 3 4", words({290, 1, 2, 3, 4}), ""},
      {206, "290", "", "needs an address and at least one value"},
      {206, "", "", "needs an address and at least one value"},
      {210, "290 65536", "", "65536 is not a word from 0 to 65535"},
      {206, "290 -1", "", "-1 is not a word from 0 to 65535"},
      {206, "290 +5", "", "+5 is not a word"},
      {206, "290 0x10", "", "0x10 is not a word"},
      {206, "290 2.5", "", "2.5 is not a word"},
      {206, "290,271", "", "290,271 is not a word"},
      {206, "99999999999999999999 1", "", "is not a word"},
      {310, R"({"signal_id":"120830300020","SetValue":"265"})",
       R"({"signal_id":"120830300020","SetValue":"265"})", ""},
      {320, "140800300030", "140800300030", ""},
      {320, "290 271", "290 271", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " input \"" + c.text + "\"");
    for (const auto& outcome : {by_command_line(c.code, c.text), by_mqtt(c.code, c.text)}) {
      if (c.input.empty()) {
        EXPECT_TRUE(refused(outcome)) << "taken as " << outcome.size() << " bytes";
        EXPECT_NE(outcome.find(c.why), std::string::npos) << outcome;
      } else {
        EXPECT_EQ(outcome, c.input);
      }
    }
  }
}

// MQTT's array form is words too, held to the same rule.
TEST(ControlInput, WordsGivenAsNumbers) {
  struct Case {
    int code;
    std::vector<long long> given;
    std::string input;  // empty: refused
  } cases[] = {
      {206, {290, 271}, words({290, 271})},
      {210, {0, 1, 2}, words({0, 1, 2})},
      {206, {290}, ""},
      {210, {}, ""},
      {206, {290, 65536}, ""},
      {206, {-1, 5}, ""},
      {999, {1}, words({1})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("code " + std::to_string(c.code) + " with " + std::to_string(c.given.size()) +
                 " words");
    try {
      const std::string input = drelk_common::control_words(c.code, c.given);
      EXPECT_EQ(input, c.input);
    } catch (const std::invalid_argument& e) {
      EXPECT_TRUE(c.input.empty()) << e.what();
    }
  }
}

}  // namespace
