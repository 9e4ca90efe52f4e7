// The rules of the run's outputs: how alarm calls read as changes, what
// Home Assistant is told of each member, the messages' payloads, and which
// device's print shows its controller's members.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "discovery_members.h"
#include "mqtt_output.h"
#include "print_output.h"
#include "stream_writer.h"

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

// A controller's members show with the first of its units to join whose
// last round completed, another unit taking over while that one fails;
// the first to join when none completed; a controller without devices has
// none.
TEST(Outputs, ControllerShownByOneOfItsUnits) {
  using drelk_host::PrintedDevice;
  struct Case {
    const char* what;
    std::vector<PrintedDevice> devices;  // {data ID, slave, joined, completed}
    int slave;
    unsigned shown_by;
  } cases[] = {
      {"the first to join", {{5, 1, 2, true}, {3, 1, 1, true}, {4, 1, 3, true}}, 1, 3},
      {"another controller's left out", {{5, 2, 1, true}, {3, 1, 2, true}}, 1, 3},
      {"the first failing", {{3, 1, 1, false}, {5, 1, 2, true}, {4, 1, 3, true}}, 1, 5},
      {"all failing", {{3, 1, 2, false}, {5, 1, 1, false}}, 1, 5},
      {"a lone unit", {{7, 2, 4, false}}, 2, 7},
      {"no unit there", {{3, 1, 1, true}}, 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(drelk_host::controller_shown_by(c.devices, c.slave), c.shown_by);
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

// How Home Assistant is told of members whose kind the unit alone does not
// give: enable bits, run-time counters, differences, and which belong to
// the controller.
TEST(Outputs, DiscoveryMembersByWhatTheyAre) {
  struct Case {
    const char* key;
    MemberKind kind;
    const char* device_class;
    const char* state_class;
    bool controller;
  } cases[] = {
      {"emergency_stop_enable", MemberKind::flag, "", "", true},
      {"device_linkage_enable", MemberKind::flag, "", "", true},
      {"outdoor_temperature", MemberKind::numeric, "temperature", "measurement", true},
      {"indoor_pm25", MemberKind::numeric, "pm25", "measurement", true},
      {"network_state", MemberKind::text, "", "", true},
      {"outdoor_sensor_fault", MemberKind::alarm, "", "", true},
      {"outdoor_pm25_over_limit", MemberKind::alarm, "", "", true},
      {"run_state", MemberKind::text, "", "", false},
      {"indoor_max_temperature", MemberKind::numeric, "temperature", "measurement", false},
      {"temperature_hysteresis", MemberKind::numeric, "", "measurement", false},
      {"humidity_hysteresis", MemberKind::numeric, "", "measurement", false},
      {"total_run_time", MemberKind::numeric, "duration", "total_increasing", false},
      {"linkage_run_time", MemberKind::numeric, "duration", "total_increasing", false},
      {"phase_a_current", MemberKind::numeric, "current", "measurement", false},
      {"water_shortage", MemberKind::alarm, "", "", false},
  };
  const auto members = drelk_host::discovery_members();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto m = std::find_if(members.begin(), members.end(),
                                [&c](const auto& m) { return m.key == c.key; });
    ASSERT_NE(m, members.end());
    EXPECT_EQ(m->kind, c.kind);
    EXPECT_EQ(m->device_class, c.device_class);
    EXPECT_EQ(m->state_class, c.state_class);
    EXPECT_EQ(m->controller, c.controller);
  }
  std::size_t controller = 0;
  for (const auto& m : members) controller += m.controller;
  // The 7 enable bits, the 12 other values of global registers 1 to 12 and
  // the 10 alarms of register 13.
  EXPECT_EQ(controller, 29u);
}

// The text of a member of a one-line JSON object as it was published,
// not as a reader gives it back: a number as Home Assistant reads it.
std::string published_member(const std::string& payload, const std::string& name) {
  const std::string at = "\"" + name + "\":";
  const auto from = payload.find(at);
  if (from == std::string::npos) return "(none)";
  const auto begin = from + at.size();
  return payload.substr(begin, payload.find_first_of(",}", begin) - begin);
}

// A number entity's range and step as the shortest decimals, 0.1 and not
// 0.10000000000000001, in the config text Home Assistant is sent.
TEST(Outputs, NumberSettingsAnnouncedInShortestDecimals) {
  struct Case {
    const char* key;
    const char* min;
    const char* max;
    const char* step;
  } cases[] = {
      {"ac_linkage_temperature", "10.0", "40.0", "0.1"},
      {"stop_temperature", "-20.0", "50.0", "0.1"},
      {"auto_clean_interval", "0.0", "720.0", "1.0"},
  };
  const drelk_mqtt::DiscoveryDevice device{
      "homeassistant", "north", 1, drelk_mqtt::device_topics("drelk/north", 1), 1, true};
  const auto messages =
      drelk_mqtt::control_discovery_messages(device, drelk_host::discovery_controls());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto m = std::find_if(messages.begin(), messages.end(), [&c](const auto& m) {
      return m.topic.find("/number/") != std::string::npos &&
             m.topic.find("/" + std::string(c.key) + "/config") != std::string::npos;
    });
    ASSERT_NE(m, messages.end());
    EXPECT_EQ(published_member(m->payload, "min"), c.min) << m->payload;
    EXPECT_EQ(published_member(m->payload, "max"), c.max) << m->payload;
    EXPECT_EQ(published_member(m->payload, "step"), c.step) << m->payload;
  }
}

TEST(Outputs, Payloads) {
  const drelk_host::LocalTime t{2024, 3, 5, 7, 4, 9, 8 * 3600};
  const host::BoolAlarm alarm{1, "0418", "0418", "水浸", "水浸", false, 1};
  drelk_host::ControlOutcome done;
  done.ret = 1;
  done.answered = true;
  drelk_host::ControlOutcome failed;
  failed.error = "no such code";
  // A passed-on code hands out the device's last write result, 4 bytes.
  const auto handed_out = [](int32_t result) {
    drelk_host::ControlOutcome o;
    o.out.resize(4);
    std::memcpy(o.out.data(), &result, 4);
    return o;
  };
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
      {"confirmed", drelk_host::result_payload(999, handed_out(1)),
       R"({"answered":false,"code":999,"control_result":1,)"
       R"x("result":"returned 0, 4 bytes: 01000000 (1)","ret":0})x"},
      {"failed", drelk_host::result_payload(999, handed_out(3)),
       R"({"answered":false,"code":999,"control_result":3,)"
       R"x("result":"returned 0, 4 bytes: 03000000 (3)","ret":0})x"},
      {"pending", drelk_host::result_payload(999, handed_out(-1)),
       R"({"answered":false,"code":999,"control_result":-1,)"
       R"x("result":"returned 0, 4 bytes: ffffffff (-1)","ret":0})x"},
      {"refused", drelk_host::result_payload(999, failed),
       R"({"code":999,"error":"no such code"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.payload, c.expected);
  }
}

// Both ends of an output: the reader's and the writer's.
struct Ends {
  int read = -1, write = -1;
};

// A pipe holding one page, as full as a pipe gets quickly.
Ends small_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  fcntl(fds[0], F_SETPIPE_SZ, 4096);
  return {fds[0], fds[1]};
}

// A stream socket with small buffers, as a journal's or a network reader's.
Ends small_socket() {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return {};
  const int size = 4096;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  return {fds[0], fds[1]};
}

// Text number `i`, recognisable whole: "<i>:" then dots, then a line feed.
std::string numbered(int i) {
  const std::string head = std::to_string(i) + ":";
  return head + std::string(900 - head.size(), '.') + "\n";
}

// Whatever the reader can take now, without waiting.
std::string read_available(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, n);
  fcntl(fd, F_SETFL, flags);
  return all;
}

// A reader that stops reading never makes the writer wait: what has no room
// is dropped whole, the reader gets only whole texts, in order, and the
// rest once it reads again. The descriptor the writer was given keeps
// blocking for every other holder of it (a shell's standard error).
TEST(StreamWriter, ReaderThatStopsReading) {
  const struct {
    const char* kind;
    std::function<Ends()> make;
  } cases[] = {{"pipe", small_pipe}, {"socket", small_socket}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const Ends ends = c.make();
    ASSERT_GE(ends.read, 0);
    drelk_host::StreamWriter writer(host::FileDescriptor(dup(ends.write)), 8192);
    int put = 0;
    for (; put < 200; ++put) writer.put(numbered(put));  // returns: never waits
    EXPECT_GT(writer.dropped(), 0u);
    EXPECT_LE(writer.waiting(), 8192u);
    EXPECT_EQ(fcntl(ends.write, F_GETFL) & O_NONBLOCK, 0) << "the shared file stays blocking";
    std::string got;
    for (int rounds = 0; rounds < 100 && writer.waiting() > 0; ++rounds) {
      got += read_available(ends.read);
      writer.flush();
    }
    got += read_available(ends.read);
    EXPECT_EQ(writer.waiting(), 0u);
    EXPECT_EQ(writer.written() + writer.dropped(), static_cast<uint64_t>(put));
    EXPECT_EQ(writer.lost(), "");
    // Whole texts, in order, as many as were written.
    std::size_t at = 0;
    uint64_t whole = 0;
    int last = -1;
    while (at < got.size()) {
      const int i = std::stoi(got.substr(at));
      EXPECT_GT(i, last);
      ASSERT_EQ(got.compare(at, numbered(i).size(), numbered(i)), 0) << "text " << i << " torn";
      at += numbered(i).size();
      last = i;
      ++whole;
    }
    EXPECT_EQ(whole, writer.written());
    close(ends.read);
    close(ends.write);
  }
}

// An output that fails is lost with its cause at the first failed write;
// nothing is queued for it after.
TEST(StreamWriter, OutputThatFails) {
  std::signal(SIGPIPE, SIG_IGN);  // as the host program has it
  const struct {
    const char* kind;
    std::function<int()> open;  // the writer's descriptor
    const char* lost;
  } cases[] = {
      {"a full device", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); },
       "No space left on device"},
      {"a pipe whose reader has gone",
       [] {
         const Ends e = small_pipe();
         close(e.read);
         return e.write;
       },
       "Broken pipe"},
      {"a socket whose peer has gone",
       [] {
         const Ends e = small_socket();
         close(e.read);
         return e.write;
       },
       "Broken pipe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    drelk_host::StreamWriter writer{host::FileDescriptor(c.open())};
    EXPECT_FALSE(writer.put(numbered(0)));
    EXPECT_EQ(writer.lost(), c.lost);
    EXPECT_FALSE(writer.put(numbered(1)));
    EXPECT_EQ(writer.dropped(), 2u);
    EXPECT_EQ(writer.written(), 0u);
    EXPECT_EQ(writer.waiting(), 0u);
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
