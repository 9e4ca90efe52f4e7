/*
 * Turns the text of a site file into a LoadedSite, or throws HostError at the first fault.
 * load_site runs the steps in order: the caller's reader gives the text, parse_site_json makes one
 * JSON object of it, and SiteChecker walks that object member by member. The checker reads the
 * line before the devices, because the kind of line decides which slave addresses a device may
 * have. Faults carry the path of the member at fault, such as "devices[2].slave", while unknown
 * members only add a warning. rtu_slave_problem is a separate, narrower check on a finished Site.
 */
#include "site_file.h"

#include <json/reader.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <map>
#include <stdexcept>

#include "broker_url.h"
#include "host_interface.h"
#include "line_factory.h"
#include "message_text.h"
#include "plugin_library.h"
#include "settings_file.h"
#include "tcp_address.h"
#include "topics.h"

namespace drelk_host {

namespace {

constexpr std::size_t kMaxDevices = 247;  // as many as a line has slave addresses

// Being noreturn, it can end a function that returns a value, as in pause_scope, and the code
// after a check may rely on the check having held.
[[noreturn]] void fail(const std::string& path, const std::string& cause) {
  throw HostError(path + ": " + cause);
}

std::string member_path(const std::string& parent, const char* name) {
  // A member at the top of the document has an empty parent and is shown bare: "line", then
  // "line.baud" below it.
  return parent.empty() ? name : parent + "." + name;
}

std::string item_path(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

// The member, or null when the object lacks it.
const Json::Value* member(const Json::Value& object, const char* name) {
  // Unlike operator[], find tells a missing member from one written as null. A null comes back as
  // a value, so the type checks refuse it instead of leaving the default in place.
  return object.find(name, name + std::strlen(name));
}

// Names every member the reader does not know: a newer file still runs.
void warn_unknown(const Json::Value& object, const std::string& path,
                  std::initializer_list<const char*> known, std::vector<std::string>& warnings) {
  for (const auto& name : object.getMemberNames()) {
    bool found = false;
    for (const char* k : known) found = found || name == k;
    if (!found) warnings.push_back(member_path(path, name.c_str()) + ": unknown member, ignored");
  }
}

// Whole numbers show without a fraction, 86400 as "86400" and not "86400.000000", and 0.5 stays
// "0.5". With 15 digits, a sign and an exponent the text still fits the 32 bytes.
std::string number_text(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.15g", v);
  return text;
}

// 64 bits: a data ID's range does not fit a 32-bit long.
int64_t whole_number(const Json::Value& v, const std::string& path, int64_t low, int64_t high) {
  // isIntegral goes by the value and not by how it is written: 9600.0 is taken, 9600.5 is refused.
  if (!v.isNumeric() || !v.isIntegral()) fail(path, "not a whole number");
  const double d = v.asDouble();
  // isInt64 must come first, since asInt64 throws on a value beyond its range. 1e19 passes the
  // check above as integral and is stopped here; the double serves only the message.
  if (!v.isInt64() || v.asInt64() < low || v.asInt64() > high) {
    fail(path,
         number_text(d) + " is not from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return v.asInt64();
}

double real_number(const Json::Value& v, const std::string& path, double low, double high) {
  if (!v.isNumeric()) fail(path, "not a number");
  const double d = v.asDouble();
  // Written as a negation so that a NaN, for which both comparisons are false, is refused too.
  if (!(d >= low && d <= high)) {
    fail(path, number_text(d) + " is not from " + number_text(low) + " to " + number_text(high));
  }
  return d;
}

// What it returns has at least one character; framing relies on that when it looks at the first
// one.
std::string text(const Json::Value& v, const std::string& path) {
  if (!v.isString()) fail(path, "not a text");
  std::string t = v.asString();
  if (t.empty()) fail(path, "empty");
  // A path ends at a zero byte for the system: two texts that differ after
  // it would name one file.
  if (t.find('\0') != std::string::npos) fail(path, "holds a zero byte");
  return t;
}

// A relative path is taken from the site file's folder.
std::string resolved(const std::string& folder, const std::string& path) {
  // An absolute path stays as written. With folder "/srv/site", "data/a.bin" becomes
  // "/srv/site/data/a.bin"; an empty folder leaves the path relative to the working directory.
  const std::filesystem::path p(path);
  if (p.is_absolute() || folder.empty()) return path;
  return (std::filesystem::path(folder) / p).string();
}

// HOST:PORT as the command line's --tcp takes it.
bool split_host_port(const std::string& text, std::string& node, std::string& service) {
  // The parser reports a bad address by throwing. It is turned into false here so that line() can
  // word the message with the member's path.
  try {
    const auto address = drelk_common::parse_tcp_address(text, {});
    node = address.node;
    service = address.service();
    return true;
  } catch (const std::invalid_argument&) {
    return false;
  }
}

// Checks one document; collects the warnings on the way.
class SiteChecker {
 public:
  // Without a state folder, caches and histories start at the site file's folder like the other
  // relative paths.
  SiteChecker(const std::string& folder, const SiteSyntax& syntax, const std::string& state_folder)
      : folder_(folder),
        state_folder_(state_folder.empty() ? folder : state_folder),
        syntax_(syntax) {}

  // Serves one document per checker: the warnings are moved out at the end, and the data IDs and
  // files already seen stay behind and would clash with those of a second document.
  LoadedSite check(const Json::Value& doc) {
    LoadedSite loaded;
    warn_unknown(
        doc, "",
        {"name", "comment", "line", "interval_s", "pause_scope", "devices", "mqtt", "backoff_max_s",
         "probe_timeout_ms", "offline_failures", "offline_after_s", "reopen_max_s", "http"},
        warnings_);
    if (const auto* v = member(doc, "name")) loaded.site.name = site_name(*v);
    // The line and the devices are required, so their readers get the pointer even when it is null
    // and report the missing member themselves. The optional members are skipped here and keep
    // their defaults.
    loaded.site.line = line(member(doc, "line"));
    if (const auto* v = member(doc, "interval_s")) {
      loaded.site.interval_s = real_number(*v, "interval_s", 0, 86400);
    }
    if (const auto* v = member(doc, "pause_scope")) loaded.site.pause_scope = pause_scope(*v);
    // The table drives both the check and the destination: "backoff_max_s" of 120 lands in the
    // health member its row points to, and 0 is refused because the row's least value is 1. A new
    // row is read without a change to this loop, but its name must also join the known members
    // above, or it is reported as ignored.
    for (const auto& setting : kHealthSettings) {
      const auto* v = member(doc, setting.member);
      if (!v) continue;
      loaded.site.health.*setting.field =
          setting.whole ? static_cast<double>(whole_number(*v, setting.member,
                                                           static_cast<int64_t>(setting.low),
                                                           static_cast<int64_t>(setting.high)))
                        : real_number(*v, setting.member, setting.low, setting.high);
    }
    if (const auto* v = member(doc, "http")) loaded.site.http = http(*v);
    // Needs the kind that line() has just settled, for the range of each device's slave address.
    loaded.site.devices = devices(member(doc, "devices"), loaded.site.line.kind);
    if (const auto* v = member(doc, "mqtt")) loaded.site.mqtt = mqtt(*v);
    // Moved out last, after the readers above have added their own warnings.
    loaded.warnings = std::move(warnings_);
    return loaded;
  }

 private:
  // "http": the form --http takes, checked here so that a reload refuses
  // what the next start would.
  static std::string http(const Json::Value& v) {
    // Only the check matters here: the parsed address is dropped and the text is kept as written.
    std::string t = text(v, "http");
    try {
      drelk_common::http_address(t);
    } catch (const std::invalid_argument& e) {
      fail("http", e.what());
    }
    return t;
  }

  SiteLine line(const Json::Value* v) {
    if (!v) fail("line", "missing");
    if (!v->isObject()) fail("line", "not an object");
    warn_unknown(*v, "line",
                 {"serial", "tcp", "baud", "parity", "data_bits", "stop_bits", "slave",
                  "response_timeout_ms", "turnaround_ms", "echo", "rs485", "rts"},
                 warnings_);
    SiteLine l;
    const auto* serial = member(*v, "serial");
    const auto* tcp = member(*v, "tcp");
    // Exactly one of the two must be given, for it decides the kind of line and with it which
    // other members are allowed.
    if (serial && tcp) fail("line", "serial and tcp both given; a line is one of them");
    if (!serial && !tcp) fail("line", "neither serial nor tcp given");
    if (serial) {
      l.serial.device = resolved(folder_, text(*serial, "line.serial"));
      l.serial.baud = 0;  // the device's own speed unless the file names one
      framing(*v, l.serial);
    } else {
      l.kind = LineKind::tcp;
      const std::string t = text(*tcp, "line.tcp");
      if (!syntax_.tcp(t, l.tcp_node, l.tcp_service)) {
        fail("line.tcp", "expected HOST:PORT, got " + t);
      }
      // The mere presence of a framing member is refused on a TCP line, even with a valid value,
      // so that nobody believes it has an effect.
      for (const char* name : {"baud", "parity", "data_bits", "stop_bits"}) {
        if (member(*v, name)) fail(member_path("line", name), "only for a serial line");
      }
    }
    // Must follow the branches above, which set the kind: 0 or 250 is a valid slave on a TCP line
    // and refused on a serial one.
    if (const auto* s = member(*v, "slave")) l.slave = slave(*s, "line.slave", l.kind);
    if (const auto* t = member(*v, "response_timeout_ms")) {
      l.response_timeout_ms = timeout(*t, "line.response_timeout_ms");
    }
    l.drive = drive(*v, l.kind);
    return l;
  }

  static int timeout(const Json::Value& v, const std::string& path) {
    return static_cast<int>(whole_number(v, path, kMinResponseTimeoutMs, kMaxResponseTimeoutMs));
  }

  static int turnaround(const Json::Value& v, const std::string& path) {
    return static_cast<int>(whole_number(v, path, 0, kMaxTurnaroundMs));
  }

  // The line's turnaround, echo and direction.
  LineDrive drive(const Json::Value& v, LineKind kind) {
    LineDrive d;
    // The turnaround is taken for both kinds of line; the members refused for TCP are listed
    // further down.
    if (const auto* t = member(v, "turnaround_ms"))
      d.turnaround_ms = turnaround(*t, "line.turnaround_ms");
    if (const auto* e = member(v, "echo")) {
      const auto mode = echo_mode(text(*e, "line.echo"));
      if (!mode)
        fail("line.echo", "\"" + drelk_common::shown(e->asString()) + "\" is not auto, on or off");
      d.echo = *mode;
    }
    if (const auto* r = member(v, "rts")) {
      const auto direction = rts_direction(text(*r, "line.rts"));
      if (!direction)
        fail("line.rts", "\"" + drelk_common::shown(r->asString()) + "\" is not up or down");
      d.rts = *direction;
    }
    if (const auto* r = member(v, "rs485")) d.rs485 = rs485(*r);
    for (const char* name : {"echo", "rs485", "rts"}) {
      if (kind == LineKind::tcp && member(v, name)) {
        fail(member_path("line", name), "only for a serial line");
      }
    }
    // An empty "rs485" object counts as given and takes the default settings, so it too excludes
    // "rts".
    if (d.rs485 && d.rts != host::RtsDirection::none) {
      fail("line.rts", "rs485 and rts both given; the kernel or the host drives RTS");
    }
    return d;
  }

  host::Rs485Settings rs485(const Json::Value& v) {
    if (!v.isObject()) fail("line.rs485", "not an object");
    warn_unknown(v, "line.rs485",
                 {"rts_on_send", "rts_after_send", "delay_before_send_ms", "delay_after_send_ms",
                  "rx_during_tx"},
                 warnings_);
    host::Rs485Settings r;
    // Both helpers leave the output alone when the member is missing, so the defaults of
    // Rs485Settings stand. A flag must be a real true or false; 0 and 1 are refused.
    const auto flag = [&v](const char* name, bool& out) {
      if (const auto* f = member(v, name)) {
        if (!f->isBool()) fail(member_path("line.rs485", name), "not true or false");
        out = f->asBool();
      }
    };
    const auto delay = [&v](const char* name, int& out) {
      if (const auto* d = member(v, name)) {
        out = static_cast<int>(
            whole_number(*d, member_path("line.rs485", name), 0, kMaxRs485DelayMs));
      }
    };
    flag("rts_on_send", r.rts_on_send);
    flag("rts_after_send", r.rts_after_send);
    flag("rx_during_tx", r.rx_during_tx);
    delay("delay_before_send_ms", r.delay_before_send_ms);
    delay("delay_after_send_ms", r.delay_after_send_ms);
    return r;
  }

  static void framing(const Json::Value& line, host::SerialSettings& serial) {
    if (const auto* v = member(line, "baud")) {
      // The upper bound only keeps the later cast to int in range; the list of standard rates
      // decides. 0 is refused, so the device's own speed is had by leaving the member out.
      const auto baud = whole_number(*v, "line.baud", 1, 1 << 30);
      bool standard = false;
      for (int b : standard_bauds()) standard = standard || b == baud;
      if (!standard) fail("line.baud", std::to_string(baud) + " is not a standard rate");
      serial.baud = static_cast<int>(baud);
    }
    if (const auto* v = member(line, "parity")) {
      const std::string p = text(*v, "line.parity");
      // The first character exists because text() refuses an empty one. Lower case is taken, "e"
      // as 'E', while "even" fails on its length.
      const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
      if (p.size() != 1 || (c != 'N' && c != 'E' && c != 'O')) {
        fail("line.parity", "\"" + drelk_common::shown(p) + "\" is not N, E or O");
      }
      serial.parity = c;
    }
    if (const auto* v = member(line, "data_bits")) {
      serial.data_bits = static_cast<int>(whole_number(*v, "line.data_bits", 5, 8));
    }
    if (const auto* v = member(line, "stop_bits")) {
      serial.stop_bits = static_cast<int>(whole_number(*v, "line.stop_bits", 1, 2));
    }
  }

  // 0 is the RTU broadcast address, which no slave answers; a TCP gateway
  // takes any unit identifier.
  static int slave(const Json::Value& v, const std::string& path, LineKind kind) {
    const bool tcp = kind == LineKind::tcp;
    return static_cast<int>(whole_number(v, path, tcp ? 0 : 1, tcp ? 255 : 247));
  }

  drelk_mqtt::MqttFileOptions mqtt(const Json::Value& v) {
    if (!v.isObject()) fail("mqtt", "not an object");
    // A site file is read and copied by many; a secret does not belong in it.
    if (member(v, "password")) {
      fail("mqtt.password",
           "a password is never kept in the site file: give password_file, or "
           "DRELK_MQTT_PASSWORD in the service's environment");
    }
    // "password" is refused above and not left to this list, which would only warn and let the
    // file load with the secret in it.
    warn_unknown(
        v, "mqtt",
        {"url", "prefix", "user", "password_file", "ca", "control", "queue", "stale_after"},
        warnings_);
    drelk_mqtt::MqttFileOptions m;
    // The address and the prefix stay unset when the file lacks them, which keeps "not given"
    // apart from any value.
    m.url = checked_text(v, "url", drelk_mqtt::broker_url_problem);
    m.prefix = checked_text(v, "prefix", drelk_mqtt::topic_prefix_problem);
    if (const auto* u = member(v, "user")) m.user = text(*u, "mqtt.user");
    // Only the path is recorded, taken from the site file's folder; the password file is not
    // opened here.
    if (const auto* f = member(v, "password_file")) {
      m.password_file = resolved(folder_, text(*f, "mqtt.password_file"));
    }
    if (const auto* f = member(v, "ca")) m.ca_file = resolved(folder_, text(*f, "mqtt.ca"));
    if (const auto* c = member(v, "control")) {
      if (!c->isBool()) fail("mqtt.control", "neither true nor false");
      m.control = c->asBool();
    }
    if (const auto* q = member(v, "queue")) {
      m.queue_limit = static_cast<std::size_t>(whole_number(*q, "mqtt.queue", 1, 1000000));
    }
    if (const auto* t = member(v, "stale_after")) {
      m.stale_after_s = static_cast<long>(whole_number(*t, "mqtt.stale_after", 1, 86400));
    }
    return m;
  }

  // A text of "mqtt" that `problem` finds nothing wrong with.
  static std::optional<std::string> checked_text(const Json::Value& mqtt, const char* name,
                                                 std::string (*problem)(const std::string&)) {
    // `problem` returns the cause, or an empty text when it finds none. The cause is reported
    // behind the member's path, as in "mqtt.url: " and then the cause.
    const auto* v = member(mqtt, name);
    if (!v) return std::nullopt;
    const std::string at = member_path("mqtt", name);
    const std::string t = text(*v, at);
    if (const std::string p = problem(t); !p.empty()) fail(at, p);
    return t;
  }

  static std::string site_name(const Json::Value& v) {
    const std::string name = text(v, "name");
    const std::string problem = drelk_mqtt::site_name_problem(name);
    if (!problem.empty()) fail("name", "\"" + drelk_common::shown(name) + "\": " + problem);
    return name;
  }

  static PauseScope pause_scope(const Json::Value& v) {
    if (!v.isString()) fail("pause_scope", "not a text");
    const std::string s = v.asString();
    if (s == "device") return PauseScope::device;
    if (s == "line") return PauseScope::line;
    fail("pause_scope", "\"" + drelk_common::shown(s) + "\" is neither \"device\" nor \"line\"");
  }

  std::vector<SiteDevice> devices(const Json::Value* v, LineKind kind) {
    if (!v) fail("devices", "missing");
    if (!v->isArray()) fail("devices", "not an array");
    if (v->empty()) fail("devices", "no device");
    // Checked before any entry is read, so an oversized list costs no work per device.
    if (v->size() > kMaxDevices) {
      fail("devices",
           std::to_string(v->size()) + " devices, at most " + std::to_string(kMaxDevices));
    }
    std::vector<SiteDevice> all;
    for (Json::ArrayIndex i = 0; i < v->size(); ++i) {
      // Entries are read in file order and numbered from 0. Of two that clash, the later one is
      // refused and the message names the earlier.
      all.push_back(device((*v)[i], item_path("devices", i), kind));
    }
    return all;
  }

  SiteDevice device(const Json::Value& v, const std::string& path, LineKind kind) {
    if (!v.isObject()) fail(path, "not an object");
    warn_unknown(v, path,
                 {"data_id", "settings", "cache", "history", "slave", "controls",
                  "response_timeout_ms", "turnaround_ms"},
                 warnings_);
    SiteDevice d;
    const auto* id = member(v, "data_id");
    if (!id) fail(member_path(path, "data_id"), "missing");
    // The range ends at 4294967295, so the cast to unsigned keeps the value.
    d.data_id = static_cast<unsigned>(
        whole_number(*id, member_path(path, "data_id"), 0, std::numeric_limits<uint32_t>::max()));
    // Registers the ID at once, with the path of this entry, for the comparison with the devices
    // that follow.
    unique_id(d.data_id, path);
    if (const auto* s = member(v, "settings"))
      d.settings = settings(*s, member_path(path, "settings"));
    d.cache = file(v, path, "cache");
    d.history = file(v, path, "history");
    // Left unset when missing, so that the line's slave can apply and rtu_slave_problem can tell
    // which of the two members to name.
    if (const auto* s = member(v, "slave")) d.slave = slave(*s, member_path(path, "slave"), kind);
    if (const auto* t = member(v, "response_timeout_ms")) {
      d.response_timeout_ms = timeout(*t, member_path(path, "response_timeout_ms"));
    }
    if (const auto* t = member(v, "turnaround_ms")) {
      d.turnaround_ms = turnaround(*t, member_path(path, "turnaround_ms"));
    }
    if (const auto* c = member(v, "controls"))
      d.controls = controls(*c, member_path(path, "controls"));
    return d;
  }

  // The host reads the analog report settings itself: a bad one stops the
  // load, before the line is opened, not the device's start.
  static Json::Value settings(const Json::Value& v, const std::string& path) {
    // The parsed reports serve only the check and are dropped; the device's settings are returned
    // unchanged. Of several problems the first is reported.
    if (!v.isObject()) fail(path, "not an object");
    std::map<std::string, SMDVDevice::BAOSetting> reports;
    const auto problems = read_ao_settings(v, reports);
    if (!problems.empty()) fail(path, problems.front());
    return v;
  }

  void unique_id(unsigned id, const std::string& path) {
    // emplace leaves an existing entry as it is, so on a clash the iterator still holds the first
    // user: "devices[3].data_id: 7 is used by devices[0]".
    const auto [it, added] = ids_.emplace(id, path);
    if (!added)
      fail(member_path(path, "data_id"), std::to_string(id) + " is used by " + it->second);
  }

  // A cache or history file; two of them on one file would overwrite each other.
  std::string file(const Json::Value& device, const std::string& path, const char* name) {
    const auto* v = member(device, name);
    if (!v) return {};
    const std::string at = member_path(path, name);
    const std::string written = text(*v, at);
    std::string file = resolved(state_folder_, written);
    // The key is normalized so that "a/../b.bin" and "b.bin" clash. Caches and histories share one
    // map, so one device's cache cannot be another's history either. This compares text only and
    // follows no links; the path returned is the one before normalizing.
    const auto key = std::filesystem::path(file).lexically_normal().string();
    const auto [it, added] = files_.emplace(key, at);
    if (!added) fail(at, written + " is used by " + it->second);
    return file;
  }

  std::vector<ControlCommand> controls(const Json::Value& v, const std::string& path) const {
    if (!v.isArray()) fail(path, "not an array");
    std::vector<ControlCommand> all;
    for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
      const std::string at = item_path(path, i);
      if (!v[i].isString()) fail(at, "not a text");
      try {
        // The parser is supplied by the caller, so the catch takes any standard exception and puts
        // the entry's path before its message, such as "devices[0].controls[1]".
        all.push_back(syntax_.control(v[i].asString()));
      } catch (const std::exception& e) {
        fail(at, e.what());
      }
    }
    return all;
  }

  std::string folder_;                        // where relative paths start
  std::string state_folder_;                  // where relative caches and histories start
  // Held by reference, so it must outlive the checker; site_from_json builds and uses the checker
  // within one statement.
  const SiteSyntax& syntax_;                  // parsers of the embedded texts
  std::vector<std::string> warnings_;         // collected so far
  std::map<unsigned, std::string> ids_;       // data ID to the entry that has it
  std::map<std::string, std::string> files_;  // cache or history file to its member
};

}  // namespace

// The parsers used for the texts embedded in a site file, so that "line.tcp" and "controls" take
// the same forms as the command line's options.
SiteSyntax default_site_syntax() {
  return {split_host_port, [](const std::string& t) { return parse_control(t); }};
}

std::string read_site_text(const std::string& path) {
  // A FIFO or a device would hold the start, or the rounds at a reload.
  return read_bounded_text(path, kSiteFileLimit, "site", TextSource::regular_file);
}

Json::Value parse_site_json(const std::string& text, const std::string& path) {
  Json::CharReaderBuilder builder;
  // Strict mode refuses comments, repeated keys and anything after the document. It also writes a
  // nesting limit of its own, so the line below has to come after it.
  Json::CharReaderBuilder::strictMode(&builder.settings_);
  builder["stackLimit"] = 256;  // far deeper than any site file
  // newCharReader hands over ownership, and the smart pointer frees the reader on the throwing
  // paths too.
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value doc;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text.data(), text.data() + text.size(), &doc, &errors);
  } catch (const std::exception& e) {
    // JsonCpp throws, instead of failing, past its nesting limit.
    throw HostError(path + ": not JSON: " + e.what());
  }
  if (!parsed) throw HostError(path + ": not JSON: " + json_error_text(errors));
  // JsonCpp takes a zero byte for the end of the text: what follows it
  // would pass unseen.
  if (text.find('\0') != std::string::npos) throw HostError(path + ": trailing content");
  // Strict mode also accepts an array as the root, and the checker looks members up by name, which
  // needs an object.
  if (!doc.isObject()) throw HostError(path + ": not a JSON object");
  return doc;
}

LoadedSite site_from_json(const Json::Value& doc, const std::string& folder,
                          const SiteSyntax& syntax, const std::string& state_folder) {
  return SiteChecker(folder, syntax, state_folder).check(doc);
}

LoadedSite load_site(const std::string& path, const SiteTextReader& read, const SiteSyntax& syntax,
                     const std::string& state_folder) {
  // The path serves twice: it names the file in JSON errors, and its folder is where relative
  // paths start. A bare "site.json" has an empty folder, so its paths stay relative to the working
  // directory. Errors from the checker begin with the member's path instead.
  const Json::Value doc = parse_site_json(read(path), path);
  return site_from_json(doc, std::filesystem::path(path).parent_path().string(), syntax,
                        state_folder);
}

// Reports the first device whose effective slave lies outside 1 to 247, or an empty text when none
// does. It narrows what a TCP line was allowed: a device with slave 250 loads, and gets
// "devices[2].slave: 250 is no RTU slave address (1 to 247)" here.
std::string rtu_slave_problem(const Site& site) {
  for (std::size_t i = 0; i < site.devices.size(); ++i) {
    const int slave = slave_of(site, site.devices[i]);
    if (slave >= 1 && slave <= 247) continue;
    // Blames the member that supplied the address: the device's own when it has one, otherwise the
    // line's, which the device took over.
    const std::string at =
        site.devices[i].slave ? member_path(item_path("devices", i), "slave") : "line.slave";
    return at + ": " + std::to_string(slave) + " is no RTU slave address (1 to 247)";
  }
  return {};
}

}  // namespace drelk_host
