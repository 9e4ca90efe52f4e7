// The site file: what a good file gives, the defaults a short one falls back
// to, and the one-line refusal of every kind of bad file.
#include "site_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "host_options.h"
#include "plugin_library.h"
#include "workdir.h"

namespace {

using drelk_host::HostError;
using drelk_host::HostOptions;
using drelk_host::LineKind;
using drelk_host::LoadedSite;
using drelk_host::PauseScope;

// Runs both stages of loading: text to JSON value, then JSON value to site. "site.json" is just
// the label that refusals of the whole document carry; no file of that name is opened. With the
// default empty folder, relative paths stay as written. A refusal from either stage leaves here as
// an exception, which the tests of good files let escape, so they fail.
LoadedSite parse(const std::string& json, const std::string& folder = "") {
  return drelk_host::site_from_json(drelk_host::parse_site_json(json, "site.json"), folder);
}

// The message a document is refused with; empty when it loads.
std::string refusal(const std::string& json) {
  // The loaded site is dropped, since just the refusal matters here. HostError is the one type
  // caught, so a parser's own exception that reached this point unconverted would fail the calling
  // test instead of passing for a message.
  try {
    parse(json);
  } catch (const HostError& e) {
    return e.what();
  }
  // An empty text means the document loaded, so a table that expects a refusal must give a
  // non-empty message, or it would accept a good document.
  return {};
}

// A document with `line` as the line and `devices` as the device list.
std::string site(const std::string& line, const std::string& devices) {
  // Both pieces are spliced in as raw JSON, neither quoted nor checked. That lets a test pass a
  // wrong type on purpose, such as a bare string for the line or {} for the devices.
  return R"({"line": )" + line + R"(, "devices": )" + devices + "}";
}

const std::string kSerial = R"({"serial": "/dev/ttyUSB0"})";
const std::string kOneDevice = R"([{"data_id": 1}])";

// `count` devices with data IDs 1, 2, ...
std::string devices(int count) {
  // devices(2) gives [{"data_id": 1},{"data_id": 2}], and devices(0) gives [], which the site file
  // refuses as "no device". The IDs differ because a repeated one is refused for that reason
  // alone.
  std::string list = "[";
  for (int i = 1; i <= count; ++i) {
    // The comma goes before each entry except the first. The std::string around the literal is
    // needed, as two C strings cannot be added with +.
    list += (i > 1 ? "," : "") + std::string(R"({"data_id": )") + std::to_string(i) + "}";
  }
  return list + "]";
}

// A file that names only the port and one device runs as the command line
// would without options.
TEST(SiteFile, ShortFileTakesTheCommandLineDefaults) {
  const auto loaded = parse(site(kSerial, kOneDevice));
  const auto& s = loaded.site;
  // The expected values are taken from default-constructed options rather than written out. A
  // changed default is followed here without an edit, while a site file whose default drifts from
  // the command line's fails.
  const HostOptions cli;
  const host::SerialSettings frame;
  EXPECT_TRUE(loaded.warnings.empty());
  EXPECT_EQ(s.name, "") << "the host name stands for it";
  EXPECT_EQ(s.line.kind, LineKind::serial);
  EXPECT_EQ(s.line.serial.device, "/dev/ttyUSB0");
  EXPECT_EQ(s.line.serial.baud, 0) << "no rate named: the device's own speed";
  EXPECT_EQ(s.line.serial.parity, frame.parity);
  EXPECT_EQ(s.line.serial.data_bits, frame.data_bits);
  EXPECT_EQ(s.line.serial.stop_bits, frame.stop_bits);
  EXPECT_EQ(s.line.slave, cli.slave);
  EXPECT_EQ(s.line.response_timeout_ms, cli.response_timeout_ms);
  EXPECT_EQ(s.interval_s, cli.interval_s);
  EXPECT_EQ(s.pause_scope, PauseScope::device);
  // An assertion that ends the test, because devices[0] on an empty list would be undefined
  // behaviour.
  ASSERT_EQ(s.devices.size(), 1u);
  const auto& d = s.devices[0];
  EXPECT_EQ(d.data_id, 1u);
  // Settings that are not written come out as an empty JSON object, not as null. JsonCpp treats
  // the two as unequal, so a null here would fail the comparison.
  EXPECT_EQ(d.settings, Json::Value(Json::objectValue));
  EXPECT_EQ(d.cache, cli.cache);
  EXPECT_EQ(d.history, cli.history);
  // The device keeps its slave unset, and slave_of() looks the number up when asked: the device's
  // own if it has one, otherwise the line's, which here is the command line's default.
  EXPECT_FALSE(d.slave.has_value());
  EXPECT_EQ(drelk_host::slave_of(s, d), cli.slave);
  EXPECT_TRUE(d.controls.empty());
}

// Every member of a full file lands where the host takes it from.
TEST(SiteFile, FullFileIsTakenWhole) {
  // The first device writes its optional members and the second gives just an ID, so one document
  // shows both a device's own values and the fallback to the line. The folder passed at the end is
  // what the relative cache and history names are joined to.
  const auto loaded = parse(R"({
    "name": "north-7",
    "line": {"serial": "/dev/ttyUSB0", "baud": 19200, "parity": "e", "data_bits": 7,
             "stop_bits": 2, "slave": 3, "response_timeout_ms": 800},
    "interval_s": 2.5, "pause_scope": "line", "backoff_max_s": 120.5, "probe_timeout_ms": 90,
    "offline_failures": 5, "offline_after_s": 600,
    "devices": [
      {"data_id": 7, "settings": {"appSetting": {"index": 2, "meter": 4, "b_mode": 1},
                                  "aoReportSetting": {"120830300020": {"period": 5}}},
       "cache": "cache-7.bin", "history": "history-7.bin", "slave": 9,
       "controls": ["801", "206:4 1 5"]},
      {"data_id": 8}]})",
                            "/etc/drelk");
  const auto& s = loaded.site;
  EXPECT_EQ(s.name, "north-7");
  EXPECT_EQ(s.line.serial.baud, 19200);
  // The file says "e" in lower case; the letter is stored in upper case, so later code can compare
  // with one form.
  EXPECT_EQ(s.line.serial.parity, 'E');
  EXPECT_EQ(s.line.serial.data_bits, 7);
  EXPECT_EQ(s.line.serial.stop_bits, 2);
  EXPECT_EQ(s.line.slave, 3);
  EXPECT_EQ(s.line.response_timeout_ms, 800);
  // Exact comparison of fractions is sound for 2.5 here and 120.5 below, because both have an
  // exact binary form. A value such as 0.1 would depend on how it was parsed and stored.
  EXPECT_EQ(s.interval_s, 2.5);
  EXPECT_EQ(s.pause_scope, PauseScope::line);
  EXPECT_EQ(s.health.backoff_max_s, 120.5);
  EXPECT_EQ(s.health.probe_timeout_ms, 90);
  EXPECT_EQ(s.health.offline_failures, 5);
  EXPECT_EQ(s.health.offline_after_s, 600);
  ASSERT_EQ(s.devices.size(), 2u);
  const auto& d = s.devices[0];
  EXPECT_EQ(d.data_id, 7u);
  EXPECT_EQ(d.settings["appSetting"]["meter"].asInt(), 4);
  EXPECT_TRUE(d.settings["aoReportSetting"].isMember("120830300020"));
  EXPECT_EQ(d.cache, "/etc/drelk/cache-7.bin");
  EXPECT_EQ(d.history, "/etc/drelk/history-7.bin");
  // Slave 9 is the device's own and wins over the line's 3, which the second device gets because
  // it names none.
  EXPECT_EQ(drelk_host::slave_of(s, d), 9);
  EXPECT_EQ(drelk_host::slave_of(s, s.devices[1]), 3) << "the line's slave";
  ASSERT_EQ(d.controls.size(), 2u);
  // A control text may be a code alone, as "801", or carry more: "206:4 1 5" gives code 206, an
  // output length of 4 after the colon, and the input words 1 and 5. The input is held as bytes,
  // two for each word, hence a size of 4.
  EXPECT_EQ(d.controls[0].code, 801);
  EXPECT_EQ(d.controls[1].code, 206);
  EXPECT_EQ(d.controls[1].out_len, 4);
  EXPECT_EQ(d.controls[1].input.size(), 4u) << "two words";
}

// The line's turnaround, echo and direction, and a device's own response
// timeout and turnaround beside the line's.
TEST(SiteFile, TheLineDriveIsTakenPerLineAndPerDevice) {
  // The line sets a turnaround of 20 and the first device one of 50, and both are kept side by
  // side. The second device writes neither of its timings, which shows that the line's values are
  // not copied into it.
  const auto loaded = parse(site(R"({"serial": "/dev/ttyUSB0", "turnaround_ms": 20, "echo": "on",
      "rs485": {"rts_on_send": false, "rts_after_send": true, "delay_before_send_ms": 1,
                "delay_after_send_ms": 2, "rx_during_tx": true}})",
                                 R"([{"data_id": 1, "response_timeout_ms": 300,
                                      "turnaround_ms": 50}, {"data_id": 2}])"));
  const auto& line = loaded.site.line;
  EXPECT_TRUE(loaded.warnings.empty());
  EXPECT_EQ(line.drive.turnaround_ms, 20);
  EXPECT_EQ(line.drive.echo, host::EchoMode::on);
  // The checks below dereference the optional, so the test must stop here if it is empty.
  ASSERT_TRUE(line.drive.rs485.has_value());
  EXPECT_FALSE(line.drive.rs485->rts_on_send);
  EXPECT_TRUE(line.drive.rs485->rts_after_send);
  EXPECT_EQ(line.drive.rs485->delay_before_send_ms, 1);
  EXPECT_EQ(line.drive.rs485->delay_after_send_ms, 2);
  EXPECT_TRUE(line.drive.rs485->rx_during_tx);
  // The line names rs485 and no rts, and reading the one leaves the other at none. A file that
  // gives both is refused, as BadInputIsRefusedNamingTheMember shows.
  EXPECT_EQ(line.drive.rts, host::RtsDirection::none);
  const auto& devices = loaded.site.devices;
  EXPECT_EQ(devices[0].response_timeout_ms, 300);
  EXPECT_EQ(devices[0].turnaround_ms, 50);
  // An empty optional keeps "not written" apart from a written number. That matters for the
  // turnaround, where 0 is a permitted value and could not double as a mark for "use the line's".
  EXPECT_FALSE(devices[1].response_timeout_ms.has_value());
  EXPECT_FALSE(devices[1].turnaround_ms.has_value());

  // A line that says nothing about its drive gets no turnaround, automatic echo handling and no
  // rs485 block. The empty optional also differs from a block that is present with its own
  // defaults.
  const auto plain = parse(site(kSerial, kOneDevice)).site.line.drive;
  EXPECT_EQ(plain.turnaround_ms, 0);
  EXPECT_EQ(plain.echo, host::EchoMode::automatic);
  EXPECT_FALSE(plain.rs485.has_value());
  const auto rts = parse(site(R"({"serial": "/dev/ttyUSB0", "rts": "down"})", kOneDevice));
  EXPECT_EQ(rts.site.line.drive.rts, host::RtsDirection::down);
}

TEST(SiteFile, TcpLineSplitsHostAndPort) {
  // The port is what follows the last colon, and the brackets around an IPv6 address are dropped:
  // "[::1]:502" gives node "::1" and service "502". Host names and the port stay text and are not
  // resolved. Slaves 0 and 255 pass because the line is TCP; a serial line refuses both, its range
  // being 1 to 247.
  struct Case {
    const char* tcp;
    const char* node;
    const char* service;
    int slave;  // a gateway takes unit identifiers 0 to 255
  } cases[] = {
      {"192.168.1.50:502", "192.168.1.50", "502", 0},
      {"gateway.local:1502", "gateway.local", "1502", 255},
      {"[::1]:502", "::1", "502", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tcp);
    // The address is spliced in between quotes and the slave without them, since a slave written
    // as text would not be a whole number.
    const auto s = parse(site(R"({"tcp": ")" + std::string(c.tcp) + R"(", "slave": )" +
                                  std::to_string(c.slave) + "}",
                              kOneDevice))
                       .site;
    EXPECT_EQ(s.line.kind, LineKind::tcp);
    EXPECT_EQ(s.line.tcp_node, c.node);
    EXPECT_EQ(s.line.tcp_service, c.service);
    EXPECT_EQ(s.line.slave, c.slave);
  }
}

// Relative paths start at the site file's folder, whatever the working
// directory; the serial port is a path too.
TEST(SiteFile, RelativePathsStartAtTheFilesFolder) {
  // An absolute path ignores the folder. A relative folder is joined as it is and not made
  // absolute, so "sites" gives "sites/cache.bin", which still depends on the directory the program
  // runs in. An empty folder must add nothing: a leading slash there would turn "cache.bin" into a
  // file at the root.
  struct Case {
    const char* folder;
    const char* written;
    const char* taken;
  } cases[] = {
      {"/etc/drelk", "cache.bin", "/etc/drelk/cache.bin"},
      {"/etc/drelk", "state/cache.bin", "/etc/drelk/state/cache.bin"},
      {"/etc/drelk", "/var/lib/drelk/cache.bin", "/var/lib/drelk/cache.bin"},
      {"sites", "cache.bin", "sites/cache.bin"},
      {"", "cache.bin", "cache.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + " + " + c.written);
    // A std::string, so that the + chains below join text. The path goes into the JSON unescaped,
    // so a case with a quote or a backslash in it would need escaping first.
    const std::string w = c.written;
    const auto s =
        parse(site(R"({"serial": ")" + w + "\"}", R"([{"data_id": 1, "cache": ")" + w + "\"}]"),
              c.folder)
            .site;
    EXPECT_EQ(s.line.serial.device, c.taken);
    EXPECT_EQ(s.devices[0].cache, c.taken);
  }
}

// A service keeps its state apart: caches and histories start at the state
// folder, everything else still at the file's folder.
TEST(SiteFile, StateFolderTakesCachesAndHistoriesOnly) {
  const auto doc = drelk_host::parse_site_json(
      R"({"line": {"serial": "ttyUSB0"}, "mqtt": {"url": "mqtt://b", "password_file": "pw"},
          "devices": [{"data_id": 1, "cache": "c.bin", "history": "/abs/h.bin"}]})",
      "site.json");
  // The state folder is the argument after the parsers, so the default parsers have to be named
  // here to reach it.
  const auto s = drelk_host::site_from_json(doc, "/etc/drelk", drelk_host::default_site_syntax(),
                                            "/var/lib/drelk/north")
                     .site;
  // The relative cache goes to the state folder and the absolute history to neither. The port and
  // the password file still start at the site file's folder, so a bare "ttyUSB0" becomes
  // "/etc/drelk/ttyUSB0" and is not looked for in /dev.
  EXPECT_EQ(s.devices[0].cache, "/var/lib/drelk/north/c.bin");
  EXPECT_EQ(s.devices[0].history, "/abs/h.bin");
  EXPECT_EQ(s.line.serial.device, "/etc/drelk/ttyUSB0");
  EXPECT_EQ(s.mqtt.password_file, std::optional<std::string>("/etc/drelk/pw"));
}

// Every member of "mqtt" is taken; what is not written stays unset, so the
// command line's defaults stand.
TEST(SiteFile, MqttMemberIsTakenWhole) {
  // Some members land under longer names: "ca" in ca_file, "queue" in queue_limit and
  // "stale_after" in stale_after_s. The password file and the CA file are paths and are joined to
  // the folder, while the URL, the prefix and the user are taken as written.
  const auto full = parse(R"({"line": {"serial": "s"}, "devices": [{"data_id": 1}],
      "mqtt": {"url": "mqtts://broker:8883", "prefix": "plant/north", "user": "north",
               "password_file": "north.pw", "ca": "ca.pem", "control": true, "queue": 200,
               "stale_after": 120}})",
                          "/etc/drelk")
                        .site.mqtt;
  // Comparing with a filled optional checks two things at once: that the member was set, and its
  // value. An unset member fails the check without being dereferenced.
  EXPECT_EQ(full.url, std::optional<std::string>("mqtts://broker:8883"));
  EXPECT_EQ(full.prefix, std::optional<std::string>("plant/north"));
  EXPECT_EQ(full.user, std::optional<std::string>("north"));
  EXPECT_EQ(full.password_file, std::optional<std::string>("/etc/drelk/north.pw"));
  EXPECT_EQ(full.ca_file, std::optional<std::string>("/etc/drelk/ca.pem"));
  EXPECT_EQ(full.control, std::optional<bool>(true));
  EXPECT_EQ(full.queue_limit, std::optional<std::size_t>(200));
  EXPECT_EQ(full.stale_after_s, std::optional<long>(120));
  // Without "mqtt" in the file the options equal a default-constructed set, which is how a caller
  // can tell that the file asked for nothing.
  EXPECT_TRUE(parse(site(kSerial, kOneDevice)).site.mqtt == drelk_mqtt::MqttFileOptions{});
}

TEST(SiteFile, LoadTakesTheFolderOfThePathItReads) {
  std::vector<std::string> asked;
  // This stands in for the disk: it notes each path it is asked for and returns a fixed document,
  // so "sites/north.json" need not exist.
  const auto reader = [&asked](const std::string& path) {
    asked.push_back(path);
    return site(kSerial, R"([{"data_id": 1, "cache": "c.bin"}])");
  };
  const auto s = drelk_host::load_site("sites/north.json", reader).site;
  // One entry, spelled as the caller gave it: the path is read once and reaches the reader
  // unaltered. Its folder part, "sites", then becomes the start of the cache path below.
  EXPECT_EQ(asked, std::vector<std::string>{"sites/north.json"});
  EXPECT_EQ(s.devices[0].cache, "sites/c.bin");
}

// The embedded texts go through the parsers the caller hands in, so the
// file and the command line can share them.
TEST(SiteFile, EmbeddedTextsUseTheGivenParsers) {
  // Declared before the parsers because they hold a reference to it, and it collects their calls
  // in the order they come.
  std::vector<std::string> seen;
  drelk_host::SiteSyntax syntax;
  // The parser hands back node and service through its reference arguments and tells success by
  // its result. This one accepts any text, so "anything" passes although the default parser
  // refuses an address without a port.
  syntax.tcp = [&seen](const std::string& text, std::string& node, std::string& service) {
    seen.push_back("tcp " + text);
    node = "n";
    service = "s";
    return true;
  };
  // Code 42 appears nowhere in the texts, so finding it in the site proves that the command came
  // from this function and not from a parser built into the loader.
  syntax.control = [&seen](const std::string& text) {
    seen.push_back("control " + text);
    drelk_host::ControlCommand c;
    c.code = 42;
    return c;
  };
  const auto doc = drelk_host::parse_site_json(
      site(R"({"tcp": "anything"})", R"([{"data_id": 1, "controls": ["x", "y"]}])"), "site.json");
  const auto s = drelk_host::site_from_json(doc, "", syntax).site;
  // The exact list also pins the order and the number of calls: the line first, then the controls
  // as they are listed, each text parsed once.
  EXPECT_EQ(seen, (std::vector<std::string>{"tcp anything", "control x", "control y"}));
  EXPECT_EQ(s.line.tcp_node, "n");
  EXPECT_EQ(s.devices[0].controls[1].code, 42);
}

TEST(SiteFile, AsManyDevicesAsSlaveAddresses) {
  // The devices here name no slave and so all share the line's, which shows that a repeated slave
  // address is accepted. What is limited is the length of the list: 247 loads, and 248 is refused
  // with a message about the count.
  EXPECT_EQ(parse(site(kSerial, devices(247))).site.devices.size(), 247u);
  EXPECT_EQ(refusal(site(kSerial, devices(248))), "devices: 248 devices, at most 247");
}

// Each refusal is one line that starts with the member it is about.
TEST(SiteFile, BadInputIsRefusedNamingTheMember) {
  struct Case {
    const char* name;
    std::string doc;
    const char* message;
  } cases[] = {
      {"not an object", "[]", "site.json: not a JSON object"},
      {"no line", R"({"devices": [{"data_id": 1}]})", "line: missing"},
      {"line not an object", site("\"/dev/ttyS0\"", kOneDevice), "line: not an object"},
      {"both ports", site(R"({"serial": "/dev/ttyS0", "tcp": "h:502"})", kOneDevice),
       "line: serial and tcp both given; a line is one of them"},
      {"no port", site(R"({"baud": 9600})", kOneDevice), "line: neither serial nor tcp given"},
      {"empty serial", site(R"({"serial": ""})", kOneDevice), "line.serial: empty"},
      {"zero byte in the port", site(R"({"serial": "/dev/ttyS0\u0000x"})", kOneDevice),
       "line.serial: holds a zero byte"},
      {"zero byte in a history",
       site(R"({"serial": "/dev/ttyS0"})",
            R"([{"data_id": 1, "history": "h\u0000a"}, {"data_id": 2, "history": "h\u0000b"}])"),
       "devices[0].history: holds a zero byte"},
      {"serial not a text", site(R"({"serial": 1})", kOneDevice), "line.serial: not a text"},
      {"tcp without port", site(R"({"tcp": "gateway"})", kOneDevice),
       "line.tcp: expected HOST:PORT, got gateway"},
      {"tcp empty port", site(R"({"tcp": "gateway:"})", kOneDevice),
       "line.tcp: expected HOST:PORT, got gateway:"},
      {"name not a text", R"({"name": 7, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "name: not a text"},
      {"name with a topic level",
       R"({"name": "a/b", "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "name: \"a/b\": a site name holds only letters, digits, '-', '_' and '.'"},
      {"mqtt not an object",
       R"({"mqtt": "mqtt://b", "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt: not an object"},
      {"a password in the site file",
       R"({"mqtt": {"url": "mqtt://b", "user": "u", "password": "x"}, "line": {"serial": "s"},
           "devices": [{"data_id": 1}]})",
       "mqtt.password: a password is never kept in the site file: give password_file, or "
       "DRELK_MQTT_PASSWORD in the service's environment"},
      {"mqtt url no broker's",
       R"({"mqtt": {"url": "http://b"}, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt.url: \"http://b\": expected mqtt://HOST:PORT or mqtts://HOST:PORT"},
      {"mqtt prefix with a wildcard",
       R"({"mqtt": {"prefix": "a/#"}, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt.prefix: a topic may not hold '+', '#' or NUL"},
      {"mqtt control not a truth value",
       R"({"mqtt": {"control": "yes"}, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt.control: neither true nor false"},
      {"mqtt queue of none",
       R"({"mqtt": {"queue": 0}, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt.queue: 0 is not from 1 to 1000000"},
      {"mqtt stale after a day",
       R"({"mqtt": {"stale_after": 86401}, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt.stale_after: 86401 is not from 1 to 86400"},
      {"mqtt user empty",
       R"({"mqtt": {"user": ""}, "line": {"serial": "s"}, "devices": [{"data_id": 1}]})",
       "mqtt.user: empty"},
      {"tcp with framing", site(R"({"tcp": "h:502", "parity": "E"})", kOneDevice),
       "line.parity: only for a serial line"},
      {"odd rate", site(R"({"serial": "/dev/ttyS0", "baud": 9601})", kOneDevice),
       "line.baud: 9601 is not a standard rate"},
      {"rate as text", site(R"({"serial": "/dev/ttyS0", "baud": "9600"})", kOneDevice),
       "line.baud: not a whole number"},
      {"fractional rate", site(R"({"serial": "/dev/ttyS0", "baud": 9600.5})", kOneDevice),
       "line.baud: not a whole number"},
      {"parity", site(R"({"serial": "/dev/ttyS0", "parity": "X"})", kOneDevice),
       "line.parity: \"X\" is not N, E or O"},
      {"parity word", site(R"({"serial": "/dev/ttyS0", "parity": "Even"})", kOneDevice),
       "line.parity: \"Even\" is not N, E or O"},
      {"data bits", site(R"({"serial": "/dev/ttyS0", "data_bits": 9})", kOneDevice),
       "line.data_bits: 9 is not from 5 to 8"},
      {"stop bits", site(R"({"serial": "/dev/ttyS0", "stop_bits": 0})", kOneDevice),
       "line.stop_bits: 0 is not from 1 to 2"},
      {"broadcast slave", site(R"({"serial": "/dev/ttyS0", "slave": 0})", kOneDevice),
       "line.slave: 0 is not from 1 to 247"},
      {"gateway unit", site(R"({"tcp": "h:502", "slave": 256})", kOneDevice),
       "line.slave: 256 is not from 0 to 255"},
      {"timeout", site(R"({"serial": "/dev/ttyS0", "response_timeout_ms": 5})", kOneDevice),
       "line.response_timeout_ms: 5 is not from 10 to 60000"},
      {"turnaround", site(R"({"serial": "/dev/ttyS0", "turnaround_ms": 10001})", kOneDevice),
       "line.turnaround_ms: 10001 is not from 0 to 10000"},
      {"echo", site(R"({"serial": "/dev/ttyS0", "echo": "yes"})", kOneDevice),
       "line.echo: \"yes\" is not auto, on or off"},
      {"rts", site(R"({"serial": "/dev/ttyS0", "rts": "high"})", kOneDevice),
       "line.rts: \"high\" is not up or down"},
      {"rts on tcp", site(R"({"tcp": "h:502", "rts": "up"})", kOneDevice),
       "line.rts: only for a serial line"},
      {"rs485 on tcp", site(R"({"tcp": "h:502", "rs485": {}})", kOneDevice),
       "line.rs485: only for a serial line"},
      {"rs485 and rts", site(R"({"serial": "/dev/ttyS0", "rs485": {}, "rts": "up"})", kOneDevice),
       "line.rts: rs485 and rts both given; the kernel or the host drives RTS"},
      {"rs485 not an object", site(R"({"serial": "/dev/ttyS0", "rs485": true})", kOneDevice),
       "line.rs485: not an object"},
      {"rs485 flag", site(R"({"serial": "/dev/ttyS0", "rs485": {"rts_on_send": 1}})", kOneDevice),
       "line.rs485.rts_on_send: not true or false"},
      {"rs485 delay",
       site(R"({"serial": "/dev/ttyS0", "rs485": {"delay_after_send_ms": 1001}})", kOneDevice),
       "line.rs485.delay_after_send_ms: 1001 is not from 0 to 1000"},
      {"device timeout", site(kSerial, R"([{"data_id": 1, "response_timeout_ms": 70000}])"),
       "devices[0].response_timeout_ms: 70000 is not from 10 to 60000"},
      {"device turnaround", site(kSerial, R"([{"data_id": 1, "turnaround_ms": -1}])"),
       "devices[0].turnaround_ms: -1 is not from 0 to 10000"},
      {"negative interval",
       R"({"line": {"serial": "/dev/ttyS0"}, "interval_s": -1, "devices": [{"data_id": 1}]})",
       "interval_s: -1 is not from 0 to 86400"},
      {"interval as text",
       R"({"line": {"serial": "/dev/ttyS0"}, "interval_s": "1", "devices": [{"data_id": 1}]})",
       "interval_s: not a number"},
      {"back-off under a second",
       R"({"line": {"serial": "/dev/ttyS0"}, "backoff_max_s": 0.5, "devices": [{"data_id": 1}]})",
       "backoff_max_s: 0.5 is not from 1 to 86400"},
      {"probe timeout past a minute",
       R"({"line": {"serial": "/dev/ttyS0"}, "probe_timeout_ms": 60001,
           "devices": [{"data_id": 1}]})",
       "probe_timeout_ms: 60001 is not from 0 to 60000"},
      {"probe timeout a fraction",
       R"({"line": {"serial": "/dev/ttyS0"}, "probe_timeout_ms": 1.5, "devices": [{"data_id": 1}]})",
       "probe_timeout_ms: not a whole number"},
      {"offline after no failure",
       R"({"line": {"serial": "/dev/ttyS0"}, "offline_failures": 0, "devices": [{"data_id": 1}]})",
       "offline_failures: 0 is not from 1 to 1000"},
      {"offline after a negative time",
       R"({"line": {"serial": "/dev/ttyS0"}, "offline_after_s": -1, "devices": [{"data_id": 1}]})",
       "offline_after_s: -1 is not from 0 to 604800"},
      {"pause scope",
       R"({"line": {"serial": "/dev/ttyS0"}, "pause_scope": "lines", "devices": [{"data_id": 1}]})",
       "pause_scope: \"lines\" is neither \"device\" nor \"line\""},
      {"pause scope not a text",
       R"({"line": {"serial": "/dev/ttyS0"}, "pause_scope": 1, "devices": [{"data_id": 1}]})",
       "pause_scope: not a text"},
      {"no devices", R"({"line": {"serial": "/dev/ttyS0"}})", "devices: missing"},
      {"devices not a list", site(kSerial, "{}"), "devices: not an array"},
      {"empty devices", site(kSerial, "[]"), "devices: no device"},
      {"device not an object", site(kSerial, "[1]"), "devices[0]: not an object"},
      {"no data id", site(kSerial, R"([{"data_id": 1}, {"cache": "c.bin"}])"),
       "devices[1].data_id: missing"},
      {"negative data id", site(kSerial, R"([{"data_id": -1}])"),
       "devices[0].data_id: -1 is not from 0 to 4294967295"},
      {"data id too large", site(kSerial, R"([{"data_id": 4294967296}])"),
       "devices[0].data_id: 4294967296 is not from 0 to 4294967295"},
      {"data id used twice", site(kSerial, R"([{"data_id": 3}, {"data_id": 4}, {"data_id": 3}])"),
       "devices[2].data_id: 3 is used by devices[0]"},
      {"settings not an object",
       site(kSerial, R"([{"data_id": 1}, {"data_id": 2}, {"data_id": 3}, {"data_id": 4},
                         {"data_id": 5, "settings": "index=1"}])"),
       "devices[4].settings: not an object"},
      {"analog report setting",
       site(kSerial,
            R"([{"data_id": 1, "settings": {"aoReportSetting": {"1208": {"period": "5"}}}}])"),
       "devices[0].settings: aoReportSetting.1208.period is not a number"},
      {"cache shared",
       site(kSerial, R"([{"data_id": 1, "cache": "c.bin"}, {"data_id": 2, "cache": "c.bin"}])"),
       "devices[1].cache: c.bin is used by devices[0].cache"},
      {"history on a cache",
       site(kSerial, R"([{"data_id": 1, "cache": "c.bin"}, {"data_id": 2, "history": "./c.bin"}])"),
       "devices[1].history: ./c.bin is used by devices[0].cache"},
      {"one file for both",
       site(kSerial, R"([{"data_id": 1, "cache": "c.bin", "history": "c.bin"}])"),
       "devices[0].history: c.bin is used by devices[0].cache"},
      {"device slave", site(kSerial, R"([{"data_id": 1, "slave": 248}])"),
       "devices[0].slave: 248 is not from 1 to 247"},
      {"controls not a list", site(kSerial, R"([{"data_id": 1, "controls": "801"}])"),
       "devices[0].controls: not an array"},
      {"control not a text", site(kSerial, R"([{"data_id": 1, "controls": ["801", 803]}])"),
       "devices[0].controls[1]: not a text"},
      {"control code", site(kSerial, R"([{"data_id": 1, "controls": ["x1"]}])"),
       "devices[0].controls[0]: --control \"x1\": the code is not a number"},
  };
  for (const auto& c : cases) {
    // The document goes into the trace with the name, so a failing row shows its input without a
    // search through the table.
    SCOPED_TRACE(std::string(c.name) + ": " + c.doc);
    // The whole message is compared, not a part of it, so rewording a refusal means changing its
    // row here. A document that loads gives an empty text and fails, since no row expects one.
    EXPECT_EQ(refusal(c.doc), c.message);
  }
}

// A document that is not strict JSON is refused in one line that names the
// file and the place.
// On an RTU line every device must be polled at 1 to 247, whatever the
// file's own line allowed; the first one that is not is named.
TEST(SiteFile, RtuSlaveProblemNamesTheFirstDeviceOutsideTheRange) {
  // The documents use a gateway line because a serial line would refuse addresses such as 0 or 248
  // while parsing, and the check would not be reached.
  const std::string gateway = R"({"tcp": "gw:502"})";
  // The message names the place the address came from. A device with its own slave is named by its
  // index, while one without takes the line's, so 255 on the line is reported as line.slave. A
  // line slave of 0 is no problem when each device has its own, because then no device is polled
  // at it.
  struct Case {
    const char* name;
    std::string doc;
    const char* problem;  // empty: none
  } cases[] = {
      {"defaults", site(gateway, kOneDevice), ""},
      {"ends of the range",
       site(gateway, R"([{"data_id": 1, "slave": 1}, {"data_id": 2, "slave": 247}])"), ""},
      {"own 0", site(gateway, R"([{"data_id": 1, "slave": 2}, {"data_id": 2, "slave": 0}])"),
       "devices[1].slave: 0 is no RTU slave address (1 to 247)"},
      {"own 248", site(gateway, R"([{"data_id": 1, "slave": 248}])"),
       "devices[0].slave: 248 is no RTU slave address (1 to 247)"},
      {"the line's 255", site(R"({"tcp": "gw:502", "slave": 255})", kOneDevice),
       "line.slave: 255 is no RTU slave address (1 to 247)"},
      {"the line's 0, each device its own",
       site(R"({"tcp": "gw:502", "slave": 0})", R"([{"data_id": 1, "slave": 3}])"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The check takes a site that is already parsed and returns text instead of throwing; empty
    // means that each device can be polled on an RTU line.
    EXPECT_EQ(drelk_host::rtu_slave_problem(parse(c.doc).site), c.problem);
  }
}

TEST(SiteFile, NotJsonIsOneLineNamingTheFile) {
  // Three hundred lists opened inside each other and not closed. JsonCpp throws an exception of
  // its own when nesting passes its stack limit, and refusal() lets such a type through, so this
  // must come back as an ordinary refusal whichever way the parser gives up.
  const std::string deep(300, '[');
  // A lone 1 is refused with the same prefix as broken text, whereas an empty list gets the
  // separate message "not a JSON object" in the table of bad input.
  const char* cases[] = {
      "",
      "{",
      "{\"line\": }",
      "{} {}",                    // something after the document
      "{\"a\": 1, \"a\": 2}",     // a member given twice
      "{\"a\": 1} // a comment",  // comments are not JSON
      "1",                        // not a document
  };
  // Copied into strings because the deeply nested document is built at run time and joins the same
  // loop.
  std::vector<std::string> docs(std::begin(cases), std::end(cases));
  docs.push_back("{\"a\": " + deep);
  for (const auto& doc : docs) {
    // Cut to 40 characters so that the nested document does not flood the trace. On the empty
    // document substr(0, 40) is valid and gives an empty text.
    SCOPED_TRACE(doc.substr(0, 40));
    const std::string message = refusal(doc);
    // rfind with position 0 can match at the very start only, so this tests for a prefix. What
    // follows it is the parser's own account and is not pinned.
    EXPECT_EQ(message.rfind("site.json: not JSON: ", 0), 0u) << message;
    // JsonCpp's error reports run over several lines, so they have to be joined into one before
    // they become the message.
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
  }
}

// Members this host does not know are named, not fatal: a file written for
// a newer host still runs. What "settings" holds is the plug-in's.
TEST(SiteFile, UnknownMembersAreWarnings) {
  // "colour" is unknown too, but it lies inside "settings" and must not be reported. The misspelt
  // or newer members sit at each level the host reads itself: the document, the line and a device.
  const auto loaded = parse(R"({
    "site_name": "north", "line": {"serial": "/dev/ttyS0", "flow": "rts"},
    "devices": [{"data_id": 1, "settings": {"appSetting": {"colour": 1}}},
                {"data_id": 2, "label": "unit 2", "retries": 3}]})");
  // The exact list proves that nothing else was remarked on, "colour" included. Warnings go from
  // the document to the line to the devices. Within one object JsonCpp yields members sorted by
  // name, so a new unknown member belongs in alphabetical place and not where the file has it.
  EXPECT_EQ(loaded.warnings, (std::vector<std::string>{
                                 "site_name: unknown member, ignored",
                                 "line.flow: unknown member, ignored",
                                 "devices[1].label: unknown member, ignored",
                                 "devices[1].retries: unknown member, ignored",
                             }));
  EXPECT_EQ(loaded.site.devices.size(), 2u);
}

// The default reader takes a file up to the limit and refuses anything that
// cannot be a site file.
TEST(SiteFile, DefaultReaderRefusesWhatIsNoSiteFile) {
  // This comes before the files are made, because they are created and read by relative names and
  // so land in whatever directory is current at that point.
  drelk_test::ScopedWorkDir dir;
  // Blanks are enough, as the reader returns the text without parsing it. Each stream is a
  // temporary that is closed at the end of its statement, so the files are complete on disk before
  // they are read.
  std::ofstream("limit.json") << std::string(drelk_host::kSiteFileLimit, ' ');
  std::ofstream("over.json") << std::string(drelk_host::kSiteFileLimit + 1, ' ');
  std::filesystem::create_directory("folder.json");
  // Opening a FIFO for reading normally blocks until a writer comes, and there is none here. A
  // reader that opened it plainly before looking at its type would hang this test rather than fail
  // it.
  ASSERT_EQ(mkfifo("fifo.json", 0644), 0);
  // The limit itself is allowed: 4194304 bytes are read whole, and one byte more is refused below.
  EXPECT_EQ(drelk_host::read_site_text("limit.json").size(), drelk_host::kSiteFileLimit);
  // /dev/zero has no end and reports a size of 0, so a check of the reported size would let it
  // through; the file's type is what refuses it. The missing file's message ends in the system's
  // own error text.
  struct Case {
    const char* path;
    const char* message;
  } cases[] = {
      {"over.json", "site over.json is larger than 4194304 bytes"},
      {"missing.json", "cannot read site missing.json: No such file or directory"},
      {"folder.json", "site folder.json is a directory"},
      {"fifo.json", "site fifo.json is not a regular file"},
      {"/dev/zero", "site /dev/zero is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      drelk_host::read_site_text(c.path);
      // Reached when nothing was thrown. It records a failure but does not leave the loop, so the
      // remaining paths are still tried.
      ADD_FAILURE() << "read";
    } catch (const HostError& e) {
      // Both sides are C strings, so the contents have to be compared with STREQ; EXPECT_EQ would
      // compare the pointers.
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

}  // namespace
