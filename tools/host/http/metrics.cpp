/*
 * Turns one SiteState into the text of a Prometheus scrape, in a single pass that keeps nothing
 * between calls. metrics_text makes a Writer holding the site label and the growing output, passes
 * it through the device, record value, line and MQTT groups in turn, and takes the finished
 * string. A family's HELP and TYPE must stand once, ahead of its samples, so the outer loops go by
 * family and the devices are walked again inside each one. Counts that arrive as JSON go through
 * number(), so an absent one is told as 0 and its series stays.
 */
#include "metrics.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "exchange.h"
#include "quantities.h"

namespace drelk_http {

namespace {

// Matched by text against state_of(): a state spelled otherwise would leave a device with all four
// samples at 0.
const char* const kStates[] = {"unknown", "online", "degraded", "offline"};

// Every outcome of an exchange, in the order of the failures, with the
// line's counter of it: one vocabulary for the device's series and the
// line's, each outcome there from the first scrape at 0 (so a first
// failure is a change rate() and an alert see).
struct ExchangeOutcome {
  host::Failure failure;
  const char* line_counter;  // member of the line's counters; "exceptions" holds them by code
};
constexpr ExchangeOutcome kExchangeOutcomes[] = {
    {host::Failure::none, "replies"},
    {host::Failure::invalid, "invalid"},
    {host::Failure::port, "port_errors"},
    {host::Failure::timeout, "timeouts"},
    {host::Failure::crc, "crc_errors"},
    {host::Failure::exception, "exceptions"},
    {host::Failure::wrong_slave, "wrong_slave"},
    {host::Failure::bad_reply, "bad_replies"},
    {host::Failure::echo_mismatch, "echo_mismatches"},
};

// Walks the table beside the enum: row i must hold the failure of value i, so a swapped, repeated
// or skipped row stops the build.
constexpr bool every_failure_once() {
  std::size_t i = 0;
  for (const ExchangeOutcome& o : kExchangeOutcomes) {
    if (static_cast<std::size_t>(o.failure) != i++) return false;
  }
  // Ties the number of rows to the last failure: echo_mismatch has value 8, so i must end at 9. A
  // failure added after it needs a row and its own name here.
  return i == static_cast<std::size_t>(host::Failure::echo_mismatch) + 1;
}
static_assert(every_failure_once(), "each outcome once, in the order of the failures");

// The shortest text that reads back as the value: 2.84, not
// 2.8399999999999999; the format's spellings of the infinities and NaN.
std::string number_text(double value) {
  // Both special cases go before to_chars, which would spell them in lower case.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The longest shortest form of a double, such as -2.2250738585072014e-308, takes 24 characters,
  // so the result always fits. to_chars writes no terminating NUL, hence the string built from a
  // range.
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  return std::string(text, end);
}

// One family after another: each one's HELP and TYPE, then its samples,
// every sample labelled with the site it is of (alerts name it).
class Writer {
 public:
  // Takes a finished name="value" pair, already escaped, as label() makes it.
  explicit Writer(std::string site_label) : site_label_(std::move(site_label)) {}
  // The help goes out as it stands, without escaping, so it must hold no line feed or backslash.
  // Call this once per family, before its samples.
  void family(const char* name, const char* type, const char* help) {
    out_ += "# HELP ";
    out_ += name;
    out_ += ' ';
    out_ += help;
    out_ += "\n# TYPE ";
    out_ += name;
    out_ += ' ';
    out_ += type;
    out_ += '\n';
  }
  // `labels` is the text between the braces, empty for none.
  void sample(const std::string& name, const std::string& labels, double value) {
    out_ += name;
    // The site label comes first in every sample, so the braces are never empty and other labels
    // only need a comma before them: callers pass `labels` without a leading one.
    out_ += '{' + site_label_;
    if (!labels.empty()) out_ += ',' + labels;
    out_ += "} ";
    out_ += number_text(value);
    out_ += '\n';
  }
  // Moves the text out, so this is the last call on a Writer.
  std::string take() { return std::move(out_); }

 private:
  const std::string site_label_;
  std::string out_;
};

// Escaping happens here, so callers pass raw values; passing an escaped one would double its
// backslashes.
std::string label(const char* name, const std::string& value) {
  return std::string(name) + "=\"" + label_value(value) + '"';
}

std::string device_labels(const DeviceState& d) {
  return label("device", std::to_string(d.data_id)) + ',' + label("slave", std::to_string(d.slave));
}

// A const Json::Value gives null for a member it lacks, and null is not numeric, so a counter not
// yet in the JSON reads as 0.
double number(const Json::Value& v) {
  return v.isNumeric() ? v.asDouble() : 0;
}

// A device's series of one family, for every device whose first round
// has ended: until then its slave is not told, and a series under a
// placeholder label would stay behind in Prometheus as another device.
template <typename F>
void per_device(Writer& w, const SiteState& site, const char* name, const char* type,
                const char* help, F each) {
  // Written even when no device passes the test below, so the family is declared before it has a
  // series.
  w.family(name, type, help);
  for (const auto& [id, d] : site.devices) {
    if (d.rounds_ended > 0) each(d, device_labels(d));
  }
}

void exchanges(Writer& w, const SiteState& site) {
  const std::string name = "drelk_device_exchanges_total";
  per_device(w, site, name.c_str(), "counter",
             "Exchanges of the device on the line, by outcome (ok or the failure).",
             [&](const DeviceState& d, const std::string& labels) {
               const Json::Value& total = d.health["total"];
               for (const ExchangeOutcome& o : kExchangeOutcomes) {
                 // The health keeps successes as "ok" directly under the total, and failures one
                 // level down, under "failed", by name.
                 const Json::Value& n = o.failure == host::Failure::none
                                            ? total["ok"]
                                            : total["failed"][host::failure_name(o.failure)];
                 w.sample(name, labels + ',' + label("outcome", outcome_label(o.failure)),
                          number(n));
               }
             });
}

// The latency buckets' bounds in milliseconds as the health names them
// ("10", "20", ..., and "more" for the rest), in rising order.
std::vector<std::pair<double, std::string>> bucket_bounds(const Json::Value& buckets) {
  std::vector<std::pair<double, std::string>> bounds;
  // getMemberNames accepts only an object or null, so any other type must be turned away first.
  if (!buckets.isObject()) return bounds;
  for (const std::string& key : buckets.getMemberNames()) {
    // Drops "more": it has no bound of its own, and the histogram's +Inf bucket covers it.
    if (key.find_first_not_of("0123456789") == std::string::npos && !key.empty()) {
      bounds.emplace_back(std::strtod(key.c_str(), nullptr), key);
    }
  }
  // Member names come in text order, where "100" stands before "20"; the pairs sort by their
  // number.
  std::sort(bounds.begin(), bounds.end());
  return bounds;
}

void latency(Writer& w, const SiteState& site) {
  const std::string name = "drelk_device_reply_latency_seconds";
  per_device(w, site, name.c_str(), "histogram", "Time from a request's sending to its reply.",
             [&](const DeviceState& d, const std::string& labels) {
               const Json::Value& l = d.health["latency"];
               const double replies = number(l["replies"]);
               double below = 0;
               for (const auto& [ms, key] : bucket_bounds(l["buckets_ms"])) {
                 // Prometheus buckets are cumulative while the health's are summed here as
                 // separate counts. With 3 under "10", 2 under "20" and 6 replies in all, the
                 // samples are 3 at le="0.01", 5 at le="0.02" and 6 at +Inf.
                 below += number(l["buckets_ms"][key]);
                 char le[32];
                 std::snprintf(le, sizeof le, "%g", ms / 1000);
                 w.sample(name + "_bucket", labels + ',' + label("le", le), below);
               }
               // The +Inf bucket must equal _count, so both are written from the same `replies`.
               w.sample(name + "_bucket", labels + ",le=\"+Inf\"", replies);
               w.sample(name + "_sum", labels, number(l["total_ms"]) / 1000);
               w.sample(name + "_count", labels, replies);
             });
}

void device_families(Writer& w, const SiteState& site) {
  per_device(w, site, "drelk_device_state", "gauge",
             "1 for the link state the device is in (unknown, online, degraded, offline).",
             [&](const DeviceState& d, const std::string& labels) {
               const std::string now = state_of(d);
               for (const char* s : kStates) {
                 // The comparison gives 1 or 0, and each state is written every time: the one a
                 // device leaves falls to 0 and does not vanish.
                 w.sample("drelk_device_state", labels + ',' + label("state", s), now == s);
               }
             });
  exchanges(w, site);
  latency(w, site);
  const std::string rounds = "drelk_device_rounds_total";
  per_device(w, site, rounds.c_str(), "counter",
             "Rounds of the device that ended, completed (record stored) or stopped.",
             [&](const DeviceState& d, const std::string& labels) {
               w.sample(rounds, labels + ",result=\"completed\"",
                        static_cast<double>(d.rounds_completed));
               // Stopped rounds are not counted on their own: 12 ended and 10 completed give 2.
               // This relies on completed never exceeding ended.
               w.sample(rounds, labels + ",result=\"stopped\"",
                        static_cast<double>(d.rounds_ended - d.rounds_completed));
             });
  per_device(w, site, "drelk_device_last_completed_round_timestamp_seconds", "gauge",
             "Unix time of the end of the device's last completed round; 0 before the first.",
             [&](const DeviceState& d, const std::string& labels) {
               w.sample("drelk_device_last_completed_round_timestamp_seconds", labels,
                        static_cast<double>(d.last_completed));
             });
  per_device(w, site, "drelk_device_alarms_active", "gauge", "Alarms of the device active now.",
             [&](const DeviceState& d, const std::string& labels) {
               w.sample("drelk_device_alarms_active", labels, static_cast<double>(d.alarms.size()));
             });
  per_device(w, site, "drelk_device_alarm_active", "gauge",
             "1 for each alarm of the device active now, by its name and level.",
             [&](const DeviceState& d, const std::string& labels) {
               // Only active alarms have a series, so one that clears disappears from the next
               // scrape. The level is a label too, so an alarm that changes level goes on as
               // another series.
               for (const auto& [alarm, change] : d.alarms) {
                 w.sample("drelk_device_alarm_active",
                          labels + ',' + label("alarm", alarm) + ',' +
                              label("level", std::to_string(change.level)),
                          1);
               }
             });
  per_device(w, site, "drelk_device_report_value", "gauge",
             "The last analog report of each signal of the device, in the signal's own unit.",
             [&](const DeviceState& d, const std::string& labels) {
               // Reports go out unconverted, unlike the record's values, which base_value brings
               // to base units.
               for (const auto& [signal, value] : d.reports) {
                 w.sample("drelk_device_report_value", labels + ',' + label("signal", signal),
                          value);
               }
             });
}

// Whether a quantity's family is told first at its row: two units may
// share one (hours and minutes are both seconds).
bool first_of_family(std::size_t q) {
  // "h" and "min" share drelk_duration_seconds: the "h" row finds no earlier match and tells the
  // family, the "min" row finds "h" and is skipped.
  for (std::size_t i = 0; i < q; ++i) {
    if (std::strcmp(kQuantities[i].family, kQuantities[q].family) == 0) return false;
  }
  return true;
}

// The record's physical values, a family per quantity, a series per member
// under its English key, from each device's last stored record.
void value_families(Writer& w, const SiteState& site) {
  // Runs parallel to a device's values: kMembers[k] is the glossary index of the member whose
  // reading is values[k].
  static constexpr auto kMembers = history_members();
  for (std::size_t q = 0; q < kQuantityCount; ++q) {
    // Without this a shared family would get a second HELP and TYPE, and its series would be
    // written twice.
    if (!first_of_family(q)) continue;
    const char* family = kQuantities[q].family;
    per_device(w, site, family, "gauge", kQuantities[q].help,
               [&](const DeviceState& d, const std::string& labels) {
                 // No stored record yet: the device has no series here, since a 0 would pass for a
                 // reading.
                 if (!d.values) return;
                 for (std::size_t k = 0; k < kHistoryMemberCount; ++k) {
                   const auto& gloss = drelk_glossary::kMemberGlosses[kMembers[k]];
                   const std::size_t unit = quantity_index(gloss.unit);
                   // quantity_index returns kQuantityCount for a member without a unit, so that
                   // test must come before the table is indexed. Families are compared, not rows,
                   // so members in minutes are taken in the pass of the "h" row.
                   if (unit == kQuantityCount || std::strcmp(kQuantities[unit].family, family)) {
                     continue;
                   }
                   // Converts by the member's own unit, not by row q: 2 h becomes 7200 and 30 min
                   // 1800 in the same family.
                   w.sample(family, labels + ',' + label("member", gloss.key),
                            base_value((*d.values)[k], kQuantities[unit]));
                 }
               });
  }
}

// The line's count of an outcome; exceptions are kept by code.
double line_count(const Json::Value& counters, const ExchangeOutcome& o) {
  const Json::Value& n = counters[o.line_counter];
  // A plain counter or an absent one ends here; an object is summed over its codes, so 2 of one
  // code and 4 of another give 6.
  if (!n.isObject()) return number(n);
  double sum = 0;
  for (const Json::Value& by_code : n) sum += number(by_code);
  return sum;
}

// The line's counters that are no outcome of an exchange, a family each,
// every one from the first scrape on at 0.
struct LineCounter {
  const char* family;
  const char* counter;  // member of the line's counters
  const char* help;
};
// port_errors and echo_mismatches are rows of kExchangeOutcomes as well, so these two counts
// appear both in a family of their own and as an outcome of drelk_line_exchanges_total.
constexpr LineCounter kLineCounters[] = {
    {"drelk_line_port_errors_total", "port_errors", "Exchanges lost to a closed or failed port."},
    {"drelk_line_reconnects_total", "reconnects", "Reopens of the port after it had failed."},
    {"drelk_line_echoes_total", "echoes",
     "Echoes of requests a half-duplex adapter sent back, taken and stripped."},
    {"drelk_line_echo_mismatches_total", "echo_mismatches",
     "Echoes missing or different where one was due."},
    {"drelk_line_late_replies_total", "late_replies",
     "Replies that came after their exchange had timed out, dropped."},
};

void line_families(Writer& w, const SiteState& site) {
  const Json::Value& c = site.line;
  w.family("drelk_line_up", "gauge", "1 while the line's port is open.");
  w.sample("drelk_line_up", "", site.line_up);
  w.family("drelk_line_requests_total", "counter", "Requests the devices asked the line to carry.");
  w.sample("drelk_line_requests_total", "", number(c["requests"]));
  w.family("drelk_line_exchanges_total", "counter", "Exchanges on the line, by outcome.");
  for (const ExchangeOutcome& o : kExchangeOutcomes) {
    w.sample("drelk_line_exchanges_total", label("outcome", outcome_label(o.failure)),
             line_count(c, o));
  }
  for (const LineCounter& k : kLineCounters) {
    w.family(k.family, "counter", k.help);
    w.sample(k.family, "", number(c[k.counter]));
  }
}

void mqtt_families(Writer& w, const Json::Value& m) {
  // Without an MQTT object not even the headers are written, so the families are absent and do not
  // read as a broken connection.
  if (!m.isObject()) return;
  w.family("drelk_mqtt_connected", "gauge", "1 while every device's broker session is open.");
  w.sample("drelk_mqtt_connected", "", m["connected"].asBool());
  w.family("drelk_mqtt_queue_depth", "gauge", "Messages waiting for the broker connection.");
  w.sample("drelk_mqtt_queue_depth", "", number(m["queued"]));
  w.family("drelk_mqtt_in_flight", "gauge", "Messages handed over, not yet acknowledged.");
  w.sample("drelk_mqtt_in_flight", "", number(m["in_flight"]));
  w.family("drelk_mqtt_messages_sent_total", "counter", "Messages the broker acknowledged.");
  w.sample("drelk_mqtt_messages_sent_total", "", number(m["sent"]));
  w.family("drelk_mqtt_messages_dropped_total", "counter",
           "Messages given up to keep the queue bounded, by kind.");
  const Json::Value& dropped = m["dropped"];
  if (dropped.isObject()) {
    // The kinds are whatever members the JSON holds, so unlike an exchange outcome a kind has no
    // series until its member exists.
    for (const std::string& kind : dropped.getMemberNames()) {
      w.sample("drelk_mqtt_messages_dropped_total", label("kind", kind), number(dropped[kind]));
    }
  }
  w.family("drelk_mqtt_connections_total", "counter", "Broker sessions opened.");
  w.sample("drelk_mqtt_connections_total", "", number(m["connections"]));
}

}  // namespace

std::string outcome_label(host::Failure failure) {
  return failure == host::Failure::none ? "ok" : host::failure_name(failure);
}

// Works byte by byte: the bytes of a multi-byte UTF-8 character are all 0x80 or above, so none is
// taken for a character to escape. A value a"b comes out as a\"b.
std::string label_value(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string metrics_text(const SiteState& site) {
  Writer w(label("site", site.name));
  w.family("drelk_build_info", "gauge", "The host program's version; always 1.");
  // The version is carried in the label and the value stays 1, so an upgrade shows as a new
  // series.
  w.sample("drelk_build_info", label("version", site.version), 1);
  device_families(w, site);
  value_families(w, site);
  line_families(w, site);
  mqtt_families(w, site.mqtt);
  return w.take();
}

}  // namespace drelk_http
