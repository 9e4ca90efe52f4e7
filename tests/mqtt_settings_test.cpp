// What the MQTT options resolve to: the password's source, the settings of
// a device's connection, control requests and the reconnection waits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "backoff.h"
#include "control_request.h"
#include "mqtt_error.h"
#include "mqtt_options.h"
#include "password.h"
#include "pending_controls.h"
#include "workdir.h"

namespace {

using namespace drelk_mqtt;
using std::chrono::milliseconds;

// Serves as the password in the file and in the environment, so that the message of each refused
// case can be searched for it.
const char* const kSecret = "Zq81-not-for-logs";

// Only the line end is cut off, be it LF or CR LF; spaces around the password belong to it. An
// empty first line is refused even when a second line has text, so a password is never taken from
// further down.
TEST(MqttPassword, FirstLineOfTheFileWithoutItsLineEnd) {
  drelk_test::ScopedWorkDir dir;
  struct Case {
    const char* content;
    const char* password;  // null: refused
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\r\nmore\n", "s3cret"},
      {" spaced out \n", " spaced out "},
      {"", nullptr},
      {"\nsecond line\n", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("content=\"") + c.content + "\"");
    drelk_test::write_file("etc/pw", c.content);
    if (c.password) {
      EXPECT_EQ(read_password_file("etc/pw"), c.password);
    } else {
      EXPECT_THROW(read_password_file("etc/pw"), MqttError);
    }
  }
  // Written out as a try block because the message matters here: it has to name the option and the
  // path, so that the operator sees which setting to correct.
  try {
    read_password_file("absent");
    ADD_FAILURE() << "read a missing file";
  } catch (const MqttError& e) {
    EXPECT_NE(std::string(e.what()).find("--mqtt-password-file absent: "), std::string::npos);
  }
}

// Only a regular file's first line, read with a bound: the zero device or a
// line without end would fill memory, a FIFO nobody writes to would hold
// up the start.
TEST(MqttPassword, OnlyARegularFilesBoundedFirstLine) {
  drelk_test::ScopedWorkDir dir;
  // The limit counts the password without its line end: kMaxPassword bytes followed by CR LF still
  // pass, and one byte more is refused.
  drelk_test::write_file("longest", std::string(kMaxPassword, 'p') + "\r\nnext\n");
  drelk_test::write_file("too-long", std::string(kMaxPassword + 1, 'p') + "\n");
  // No line end at all, and four times the limit, so the reader has to give up on the length alone
  // instead of looking for the end of the line.
  drelk_test::write_file("endless", std::string(4 * kMaxPassword, 'p'));
  // Fatal on failure, since without the FIFO its case would test a missing file instead.
  ASSERT_EQ(::mkfifo("fifo", 0600), 0);
  ::mkdir("folder", 0700);
  EXPECT_EQ(read_password_file("longest").size(), kMaxPassword);
  struct Case {
    const char* path;
    const char* error;
  } cases[] = {
      {"too-long", "the first line is longer than 65535 bytes"},
      {"endless", "the first line is longer than 65535 bytes"},
      {"/dev/zero", "not a regular file"},
      {"fifo", "not a regular file"},
      {"folder", "not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      read_password_file(c.path);
      ADD_FAILURE() << "taken";
    } catch (const MqttError& e) {
      // Compares the whole message: the option, the path as given, then the reason.
      EXPECT_EQ(e.what(), std::string("--mqtt-password-file ") + c.path + ": " + c.error);
    }
  }
}

// The file wins over the environment whenever a path is given. An empty path means no file, and a
// null environment value, a variable that is not set, gives an empty password and no error.
TEST(MqttPassword, FileFirstThenEnvironment) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("etc/pw", "from-file\n");
  EXPECT_EQ(broker_password("etc/pw", "from-env"), "from-file");
  EXPECT_EQ(broker_password("", "from-env"), "from-env");
  EXPECT_EQ(broker_password("", nullptr), "");
}

// Options as drelk-host's defaults leave them, with the URL set.
MqttOptions with(const std::function<void(MqttOptions&)>& change) {
  MqttOptions o;
  o.url = "mqtt://b";
  change(o);
  return o;
}

// A password in the environment without a user is passed over silently, while a password file
// without a user is refused. The expected 5 discovery messages match one for the single member and
// the four that health_discovery_messages gives; with discovery off there are none.
TEST(MqttSettings, OptionsResolveToOneDevicesConnection) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::write_file("etc/pw", std::string(kSecret) + "\n");
  const std::vector<DiscoveryMember> members = {
      {"outdoor_temperature", "°C", "temperature", MemberKind::numeric, "", "", "", false}};
  // A named null, so that the accepted rows can be told from the refused ones in the table.
  const char* const accepted = nullptr;
  struct Case {
    const char* name;
    MqttOptions options;
    const char* environment;
    const char* error;  // null: accepted
    std::string password;
    std::string state_topic;
    std::size_t discovery;
  } cases[] = {
      {"defaults", with([](MqttOptions&) {}), nullptr, accepted, "", "drelk/site7/4/state", 5},
      {"password from the file", with([](MqttOptions& o) {
         o.user = "u";
         o.password_file = "etc/pw";
       }),
       "env-pw", accepted, kSecret, "drelk/site7/4/state", 5},
      {"password from the environment", with([](MqttOptions& o) { o.user = "u"; }), kSecret,
       accepted, kSecret, "drelk/site7/4/state", 5},
      {"no user, no password", with([](MqttOptions&) {}), kSecret, accepted, "",
       "drelk/site7/4/state", 5},
      {"own prefix, no discovery", with([](MqttOptions& o) {
         o.url = "mqtts://b";
         o.prefix = "plant/ahu";
         o.discovery = false;
       }),
       nullptr, accepted, "", "plant/ahu/4/state", 0},
      {"CA without TLS", with([](MqttOptions& o) { o.ca_file = "ca.pem"; }), nullptr,
       "--mqtt-ca needs an mqtts:// URL", "", "", 0},
      {"password file without user", with([](MqttOptions& o) { o.password_file = "etc/pw"; }),
       nullptr, "--mqtt-password-file needs --mqtt-user", "", "", 0},
      {"unreadable password file", with([](MqttOptions& o) {
         o.user = "u";
         o.password_file = "absent";
       }),
       nullptr, "--mqtt-password-file absent", "", "", 0},
      {"wildcard prefix", with([](MqttOptions& o) { o.prefix = "a/#"; }), nullptr, "--mqtt-prefix",
       "", "", 0},
      {"empty discovery prefix", with([](MqttOptions& o) { o.discovery_prefix = ""; }), nullptr,
       "--mqtt-discovery-prefix", "", "", 0},
      {"bad URL", with([](MqttOptions& o) { o.url = "mqtt://b:0"; }), nullptr, "the port is 0", "",
       "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const ClientSettings s = client_settings(c.options, "site7", 4, members, c.environment);
      // Reaching this line means the settings were accepted, so a row that expects an error fails
      // here. ASSERT returns from the test and does not throw, so the handler below does not catch
      // it.
      ASSERT_EQ(c.error, nullptr) << "accepted";
      EXPECT_EQ(s.password, c.password);
      EXPECT_EQ(s.topics.state, c.state_topic);
      EXPECT_EQ(s.discovery.size(), c.discovery);
      EXPECT_EQ(s.client_id, "drelk-site7-4");
      EXPECT_EQ(s.data_id, 4u);
    } catch (const MqttError& e) {
      // Has to come before the search below, which would otherwise be given a null pointer when a
      // row that should pass is refused.
      ASSERT_NE(c.error, nullptr) << e.what();
      const std::string message = e.what();
      EXPECT_NE(message.find(c.error), std::string::npos) << message;
      // An error message may end up in a log, so it must not carry the password, even where the
      // file that holds it is part of the case.
      EXPECT_EQ(message.find(kSecret), std::string::npos) << message;
    }
  }
}

// The site file's "mqtt" fills what the command line leaves; an option the
// command line names wins; a refinement with no broker anywhere is refused.
TEST(MqttSettings, SiteFileFillsWhatTheCommandLineLeaves) {
  // The values differ from those of the command line below, so each check shows which side a value
  // came from.
  MqttFileOptions file;
  file.url = "mqtt://file:1883";
  file.prefix = "file/prefix";
  file.user = "file-user";
  file.password_file = "/etc/drelk/pw";
  file.ca_file = "/etc/drelk/ca.pem";
  file.control = true;
  file.queue_limit = 50;
  file.stale_after_s = 90;
  MqttOptions cli;
  cli.url = "mqtt://cli:1883";
  cli.user = "cli-user";
  cli.queue_limit = 7;
  // Stands in for the question whether the command line named an option, asked by its full name
  // with the dashes. The values alone could not answer it, as a default looks the same as a typed
  // value.
  const auto given_none = [](const std::string&) { return false; };
  const auto given_some = [](const std::string& o) {
    return o == "--mqtt" || o == "--mqtt-user" || o == "--mqtt-queue";
  };

  // Nothing was typed, so the file's values replace the defaults.
  MqttOptions from_file;
  take_file_options(from_file, file, given_none);
  EXPECT_EQ(from_file.url, "mqtt://file:1883");
  EXPECT_EQ(from_file.prefix, "file/prefix");
  EXPECT_EQ(from_file.user, "file-user");
  EXPECT_EQ(from_file.password_file, "/etc/drelk/pw");
  EXPECT_EQ(from_file.ca_file, "/etc/drelk/ca.pem");
  EXPECT_TRUE(from_file.control);
  EXPECT_EQ(from_file.queue_limit, 50u);
  EXPECT_EQ(from_file.stale_after_s, 90);

  // Three options were typed and keep their values: the URL, the user and the limit of 7 against
  // the file's 50. The prefix was not, so it comes from the file.
  MqttOptions over = cli;
  take_file_options(over, file, given_some);
  EXPECT_EQ(over.url, "mqtt://cli:1883");
  EXPECT_EQ(over.user, "cli-user");
  EXPECT_EQ(over.queue_limit, 7u);
  EXPECT_EQ(over.prefix, "file/prefix") << "not on the command line: the file's";

  // An empty file section changes nothing and is no error, since the command line names a broker.
  // The prefix stays empty here; client_settings is what turns an empty one into the default, as
  // "drelk/site7/4/state" shows above.
  MqttOptions untouched = cli;
  take_file_options(untouched, MqttFileOptions{}, given_some);
  EXPECT_EQ(untouched.url, cli.url);
  EXPECT_EQ(untouched.prefix, "");

  // Neither row has a broker URL from either side. The first has a refinement on the command line,
  // the second has one in the file, and each gets a message that points to its own source.
  struct Case {
    const char* name;
    MqttFileOptions file;
    const char* given;  // the one option the command line names
    const char* error;
  } refused[] = {
      {"a refinement without a broker", {}, "--mqtt-user", "--mqtt-user needs --mqtt or the site"},
      {"the file's members without a url",
       [] {
         MqttFileOptions f;
         f.user = "u";
         return f;
       }(),
       "", "the site file's mqtt member names no url"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    MqttOptions o;
    const std::string given = c.given;
    try {
      // An empty name matches no option, so in the second row the command line counts as having
      // named nothing.
      take_file_options(o, c.file, [&given](const std::string& opt) { return opt == given; });
      ADD_FAILURE() << "accepted";
    } catch (const MqttError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

// Copies the words as they lie in memory, so the expected bytes have the byte order of the
// machine. On a little-endian one 290 and 265 become 22 01 09 01 in hexadecimal.
std::string words(std::vector<uint16_t> w) {
  std::string bytes(w.size() * 2, '\0');
  std::memcpy(bytes.data(), w.data(), bytes.size());
  return bytes;
}

// Without "out_len" the length is 4096, and a null input counts as none. An array becomes 16-bit
// words, which is why 65535 passes and 70000 does not. The code has to fit an int: 2147483648 is
// one too many, and 18446744073709551615 must not be cut down to -1, which is a valid code. A
// repeated "code" is refused, so no choice is made between the two values.
TEST(MqttControlRequest, CodeInputAndOutputLengthFromJson) {
  struct Case {
    std::string payload;
    const char* error;  // null: accepted
    int code;
    int out_len;
    std::string input;
  } cases[] = {
      {R"({"code": 310, "input": "1", "out_len": 8})", nullptr, 310, 8, "1"},
      {R"({"code": 206, "input": [290, 265]})", nullptr, 206, 4096, words({290, 265})},
      {R"({"code": 210, "input": [0, 65535]})", nullptr, 210, 4096, words({0, 65535})},
      {R"({"code": 801})", nullptr, 801, 4096, ""},
      {R"({"code": -1, "input": null, "out_len": 0})", nullptr, -1, 0, ""},
      {R"({"code": 320, "input": "温度"})", nullptr, 320, 4096, "温度"},
      {R"({"code": "310"})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"code": 1.5})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"code": 2147483648})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"code": 18446744073709551615})", "\"code\" is not a whole number", 0, 0, ""},
      {R"({"input": "x"})", "\"code\" is missing", 0, 0, ""},
      {R"({"code": 206, "input": [70000]})", "\"input\" is not a whole number from 0 to 65535", 0,
       0, ""},
      {R"({"code": 206, "input": [-1]})", "\"input\" is not a whole number", 0, 0, ""},
      {R"({"code": 206, "input": {"a": 1}})", "\"input\" is neither a text nor an array", 0, 0, ""},
      {R"({"code": 1, "out_len": -1})", "\"out_len\" is not a whole number", 0, 0, ""},
      {R"({"code": 1, "out_len": 16777217})", "\"out_len\" is not a whole number", 0, 0, ""},
      {R"({"code": 1, "code": 2})", "not JSON", 0, 0, ""},
      {R"([310])", "not a JSON object", 0, 0, ""},
      {"310", "not JSON", 0, 0, ""},
      {"{code: 310}", "not JSON", 0, 0, ""},
      {"", "not JSON", 0, 0, ""},
      {R"({"code": 1, "input": ")" + std::string(kMaxControlRequest, 'x') + "\"}",
       "larger than 65536 bytes", 0, 0, ""},
  };
  for (const auto& c : cases) {
    // Cut to 60 bytes, because the last payload is longer than kMaxControlRequest and would flood
    // the output.
    SCOPED_TRACE("payload=" + c.payload.substr(0, 60));
    try {
      const ControlRequest r = parse_control_request(c.payload, 7);
      ASSERT_EQ(c.error, nullptr) << "accepted";
      // The data ID comes from the caller and not from the payload, so a request cannot name
      // another device.
      EXPECT_EQ(r.data_id, 7u);
      EXPECT_EQ(r.code, c.code);
      EXPECT_EQ(r.out_len, c.out_len);
      EXPECT_EQ(r.input, c.input);
    } catch (const MqttError& e) {
      // The numbers in a refused row are placeholders and are not compared; only the message is.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
  // The answer to a refused request is JSON too, so whoever reads the result topic needs just one
  // parser.
  EXPECT_EQ(control_error("control request: not JSON"), R"({"error":"control request: not JSON"})");
}

// Requests are taken while both bounds leave room; an answer makes room
// again, and settling never goes below nothing.
TEST(MqttPendingControls, TakenWhileTheBoundsLeaveRoom) {
  struct Case {
    const char* name;
    std::vector<std::size_t> held;  // bytes of the requests taken before
    std::size_t settled;            // of them, answered (the first ones)
    std::size_t incoming;           // bytes of the next request
    const char* refusal;            // empty: taken
  } cases[] = {
      {"room", {10, 10}, 0, 10, ""},
      {"the count full", {1, 1, 1}, 0, 1, "control request refused: 3 requests are waiting"},
      {"the count full, one answered", {1, 1, 1}, 1, 1, ""},
      {"the bytes exactly full", {60, 30}, 0, 10, ""},
      {"the bytes past full",
       {60, 31},
       0,
       10,
       "control request refused: the waiting requests would hold more than 100 bytes"},
      {"one larger than the bound",
       {},
       0,
       101,
       "control request refused: the waiting requests would hold more than 100 bytes"},
      {"the bytes full, one answered", {60, 40}, 1, 60, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PendingControls pending(3, 100);
    // An empty text means the request was taken, and admit has then already counted it. No
    // separate call books it.
    for (const auto bytes : c.held) ASSERT_EQ(pending.admit(bytes), "");
    // An answer gives back the same number of bytes that its request was admitted with; any other
    // number would leave the total wrong for the requests after it.
    for (std::size_t i = 0; i < c.settled; ++i) pending.settle(c.held[i]);
    EXPECT_EQ(pending.admit(c.incoming), c.refusal);
  }
  PendingControls pending(3, 100);
  // Settles a request that was never admitted. Both totals stay at zero; an unsigned total that
  // wrapped around would look full and refuse each request that follows.
  pending.settle(50);
  EXPECT_EQ(pending.count(), 0u);
  EXPECT_EQ(pending.bytes(), 0u);
}

TEST(MqttBackoff, DoublesFromTheFirstWaitUpToTheLongest) {
  // The count starts at 1 for the first failure, which waits the first wait unchanged. The sixth
  // waits 500 * 2^5 = 16000 ms; the seventh would wait 32000 and is held to 30000. Four billion
  // failures must give the same 30000, so the doubling may not overflow on the way. A first wait
  // of zero stays zero.
  struct Case {
    Backoff backoff;
    unsigned failures;
    milliseconds wait;
  } cases[] = {
      {{milliseconds(500), milliseconds(30000)}, 1, milliseconds(500)},
      {{milliseconds(500), milliseconds(30000)}, 2, milliseconds(1000)},
      {{milliseconds(500), milliseconds(30000)}, 6, milliseconds(16000)},
      {{milliseconds(500), milliseconds(30000)}, 7, milliseconds(30000)},
      {{milliseconds(500), milliseconds(30000)}, 4000000000u, milliseconds(30000)},
      // One rule with the port and the devices: a first wait above the longest
      // is kept, so an offline device is never asked sooner than its interval.
      {{milliseconds(50), milliseconds(40)}, 1, milliseconds(50)},
      {{milliseconds(0), milliseconds(1000)}, 9, milliseconds(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("first=" + std::to_string(c.backoff.first.count()) +
                 " most=" + std::to_string(c.backoff.most.count()) +
                 " failures=" + std::to_string(c.failures));
    EXPECT_EQ(backoff_delay(c.backoff, c.failures), c.wait);
  }
}

// Only a session that held for the stable time starts the count over; a
// broker that closes at once, or a session taken over, adds a failure.
TEST(MqttBackoff, OnlyAStableSessionStartsTheCountOver) {
  // The third value is the stable time, 60000 ms. A session of 59999 ms turns 5 failures into 6,
  // one of 60000 turns them into 1.
  const Backoff backoff{milliseconds(500), milliseconds(30000), milliseconds(60000)};
  struct Case {
    unsigned failures;
    // Empty when the attempt brought no session at all, which adds a failure just as a short
    // session does.
    std::optional<milliseconds> session;
    // Never 0, because the end of a stable session is itself the first failure of the new count
    // and so gets the first wait. The largest count stays where it is; wrapping to 0 would throw
    // away the long wait.
    unsigned after;
  } cases[] = {
      {0, std::nullopt, 1},
      {3, std::nullopt, 4},
      {0, milliseconds(10), 1},
      {5, milliseconds(10), 6},
      {5, milliseconds(59999), 6},
      {5, milliseconds(60000), 1},
      {0, milliseconds(600000), 1},
      {std::numeric_limits<unsigned>::max(), milliseconds(0), std::numeric_limits<unsigned>::max()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("failures=" + std::to_string(c.failures) +
                 " session=" + (c.session ? std::to_string(c.session->count()) + " ms" : "none"));
    EXPECT_EQ(failures_after(c.failures, c.session, backoff), c.after);
  }
}

}  // namespace
