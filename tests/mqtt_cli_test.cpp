// The MQTT options on drelk-host's command line.
#include "mqtt_cli.h"

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "workdir.h"

namespace {

using drelk_mqtt::MqttOptions;

// Parses `args` as drelk-host would; the error text, empty when accepted.
std::string parse(std::vector<std::string> args, MqttOptions& o) {
  // Built afresh on each call, so nothing parsed earlier carries over. The options are bound to
  // `o`, which therefore holds the parsed values once this returns.
  CLI::App app{"test"};
  drelk_mqtt::add_mqtt_options(app, o);
  std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them reversed
  try {
    app.parse(reversed);
    return "";
  } catch (const CLI::ParseError& e) {
    return e.what();
  }
}

TEST(MqttCli, OptionsFillTheMqttOptions) {
  // The files below have relative paths, so the directory has to be in place before they are
  // written, and they must exist before the parse: an absent password or CA file is refused.
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("etc/pw", "secret\n");
  drelk_test::write_file("etc/ca.pem", "-----BEGIN CERTIFICATE-----\n");
  MqttOptions o;
  // Asserted rather than expected, since the fields checked below mean little after a refused
  // parse.
  ASSERT_EQ(parse({"--mqtt", "mqtts://b:8884", "--mqtt-ca", "etc/ca.pem", "--mqtt-prefix",
                   "plant/ahu", "--mqtt-discovery-prefix", "ha", "--no-mqtt-discovery",
                   "--mqtt-control", "--mqtt-queue", "5", "--mqtt-user", "u",
                   "--mqtt-password-file", "etc/pw", "--mqtt-stale-after", "5"},
                  o),
            "");
  EXPECT_EQ(o.url, "mqtts://b:8884");
  EXPECT_EQ(o.ca_file, "etc/ca.pem");
  EXPECT_EQ(o.prefix, "plant/ahu");
  EXPECT_EQ(o.discovery_prefix, "ha");
  EXPECT_FALSE(o.discovery);
  EXPECT_TRUE(o.control);
  EXPECT_EQ(o.queue_limit, 5u);
  EXPECT_EQ(o.user, "u");
  EXPECT_EQ(o.password_file, "etc/pw");
  EXPECT_EQ(o.stale_after_s, 5);

  // A second object, because the first already holds the values given above and could not show the
  // defaults.
  MqttOptions defaults;
  ASSERT_EQ(parse({}, defaults), "");
  EXPECT_TRUE(defaults.url.empty());
  EXPECT_TRUE(defaults.discovery);
  EXPECT_FALSE(defaults.control);
  EXPECT_EQ(defaults.queue_limit, 1000u);
  EXPECT_EQ(defaults.discovery_prefix, "homeassistant");
  EXPECT_EQ(defaults.stale_after_s, 60);
}

TEST(MqttCli, BadValuesAndStrayOptionsAreRefused) {
  // This test writes no files, so the names "absent" and "absent.pem" have nothing to refer to.
  drelk_test::ScopedWorkDir dir;
  struct Case {
    std::vector<std::string> args;
    // A fragment to be found in the error text, not the whole message.
    const char* error;
  } cases[] = {
      {{"--mqtt", "mqtt://b:0"}, "the port is 0"},
      {{"--mqtt", "tcp://b"}, "expected mqtt://HOST:PORT"},
      {{"--mqtt", "mqtt://b", "--mqtt-queue", "0"}, "--mqtt-queue"},
      {{"--mqtt", "mqtt://b", "--mqtt-queue", "many"}, "--mqtt-queue"},
      {{"--mqtt-user", "u"}, "--mqtt"},
      {{"--mqtt-control"}, "--mqtt"},
      {{"--mqtt", "mqtt://b", "--mqtt-stale-after", "0"}, "--mqtt-stale-after"},
      {{"--mqtt", "mqtt://b", "--mqtt-password-file", "absent"}, "absent"},
      {{"--mqtt", "mqtts://b", "--mqtt-ca", "absent.pem"}, "absent.pem"},
      {{"--mqtt", "mqtt://b", "--mqtt-prefix", "$SYS/drelk"}, "broker's own"},
      {{"--mqtt", "mqtt://b", "--mqtt-prefix", "site/+"}, "'+', '#' or NUL"},
      {{"--mqtt", "mqtt://b", "--mqtt-prefix", ""}, "the prefix is empty"},
      {{"--mqtt", "mqtt://b", "--mqtt-discovery-prefix", "ha/#"}, "'+', '#' or NUL"},
      // No option takes the password itself.
      {{"--mqtt", "mqtt://b", "--mqtt-password", "x"}, "--mqtt-password"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    // Fresh for each case, so whatever a refused parse has already stored cannot reach the next
    // one.
    MqttOptions o;
    const std::string error = parse(c.args, o);
    // An empty text means the arguments were accepted; checking it separately tells that apart
    // from a refusal with different wording.
    EXPECT_NE(error, "");
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

}  // namespace
