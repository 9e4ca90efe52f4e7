#include "mqtt_output.h"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <utility>

#include "availability.h"
#include "control_output.h"
#include "discovery_members.h"
#include "setting_controls.h"
#include "signal_file_check.h"
#include "trace.h"

namespace drelk_host {

namespace {

using drelk_mqtt::Client;
using drelk_mqtt::ControlRequest;

// Going through the JSON writer escapes quotes, backslashes and control characters, so any text
// can be joined into a hand-built payload.
std::string quoted(const std::string& text) {
  return host::compact(Json::Value(text));
}

// Leaves the object open: the caller appends its own members, each with a leading comma, and the
// closing brace.
std::string head(unsigned data_id, const LocalTime& time) {
  return "{\"time\":" + quoted(iso8601(time)) + ",\"device\":" + std::to_string(data_id);
}

// The state is the printed JSON object without its line end.
std::string state_payload(const PrintedRecord& r) {
  std::string text = render_json(r);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

ControlCommand command_of(const ControlRequest& request) {
  ControlCommand c;
  c.code = request.code;
  c.out_len = request.out_len;
  c.input = request.input;
  c.text = request.setting.empty() ? "mqtt control " + std::to_string(request.code)
                                   : "mqtt setting " + request.setting;
  return c;
}

// A value sent to a setting's topic, as the control it makes.
ControlRequest setting_control(const std::string& key, const std::string& value, bool bare_ids) {
  const SettingControl* control = find_setting_control(key);
  if (control == nullptr) throw std::invalid_argument("no such setting");
  return setting_request(*control, value, bare_ids);
}

drelk_mqtt::Counters sum(drelk_mqtt::Counters a, const drelk_mqtt::Counters& b) {
  a.sent += b.sent;
  a.queued += b.queued;
  a.in_flight += b.in_flight;
  for (std::size_t k = 0; k < a.dropped.size(); ++k) a.dropped[k] += b.dropped[k];
  a.connections += b.connections;
  a.attempts += b.attempts;
  // The total counts as connected only if every connection is, so the starting value has to be
  // true.
  a.connected = a.connected && b.connected;
  return a;
}

}  // namespace

std::string alarm_payload(unsigned data_id, const AlarmChange& change, const host::BoolAlarm& alarm,
                          const LocalTime& time) {
  Json::Value texts(Json::arrayValue);
  // All four texts go out as they came, because change.name holds just one of them, chosen by the
  // kind of alarm.
  for (const auto* t : {&alarm.text2, &alarm.text3, &alarm.text4, &alarm.text5}) texts.append(*t);
  return head(data_id, time) + ",\"name\":" + quoted(change.name) +
         ",\"level\":" + std::to_string(change.level) +
         ",\"active\":" + (change.active ? "true" : "false") + ",\"text\":" + quoted(change.text) +
         ",\"texts\":" + host::compact(texts) + '}';
}

std::string report_payload(unsigned data_id, const ReportValue& report, const LocalTime& time) {
  return head(data_id, time) + ",\"signal_id\":" + quoted(report.signal_id) +
         ",\"value\":" + json_number(report.value) + '}';
}

std::string health_payload(unsigned data_id, const Json::Value& health, std::time_t now) {
  Json::Value v = health;
  v["time"] = iso8601(local_time(now));
  v["device"] = data_id;
  // Sums the failures over all kinds: counts of 2 and 1 give 3, and with no kinds listed the sum
  // stays 0.
  Json::UInt64 failures = 0;
  for (const auto& kind : health["total"]["failed"]) failures += kind.asUInt64();
  v["failures"] = failures;
  if (health["last_good_s"].isNumeric()) {
    // The health tells an age in seconds, not a moment. The fraction is cut off: with now at 1000
    // and an age of 12.7, last seen is 988.
    const auto ago = static_cast<std::time_t>(health["last_good_s"].asDouble());
    v["last_seen"] = iso8601(local_time(now - ago));
  } else {
    v["last_seen"] = Json::Value();
  }
  return host::compact(v);
}

bool health_due(const Json::Value& last, const Json::Value& health,
                std::optional<std::chrono::steady_clock::time_point> sent,
                std::chrono::steady_clock::time_point now) {
  if (!sent || last.isNull() || last["state"] != health["state"]) return true;
  return now - *sent >= kHealthEvery;
}

std::string result_payload(int code, const ControlOutcome& outcome, const std::string& setting) {
  Json::Value r(Json::objectValue);
  if (!setting.empty()) r["setting"] = setting;
  r["code"] = code;
  if (!outcome.error.empty()) {
    r["error"] = outcome.error;
    return host::compact(r);
  }
  r["ret"] = outcome.ret;
  r["result"] = control_result_text(outcome.ret, outcome.out, static_cast<int>(outcome.out.size()));
  r["answered"] = outcome.answered;
  // A code the device passes on hands out its last write's result first.
  if (outcome.ret >= 0 && outcome.out.size() == 4) {
    int32_t result = 0;
    std::memcpy(&result, outcome.out.data(), sizeof result);
    r["control_result"] = result;
  }
  return host::compact(r);
}

MqttOutput::MqttOutput(MqttSetup setup)
    : setup_(std::move(setup)), members_(discovery_members()), controls_(discovery_controls()) {}

MqttOutput::~MqttOutput() {
  end();
}

void MqttOutput::add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) {
  const char* password =
      setup_.environment_password ? setup_.environment_password->c_str() : nullptr;
  auto d = std::make_unique<Device>();
  d->slave = slaves_.count(data_id) ? slaves_[data_id] : 1;
  auto settings =
      drelk_mqtt::client_settings(setup_.options, setup_.site, data_id, members_, password);
  // Nothing is announced before the next tick, when every device of the
  // start (or of a reload) has joined: which one announces its controller
  // is known only then.
  settings.discovery.clear();
  const bool bare_ids = bare_ids_[data_id];
  settings.setting_request = [bare_ids](const std::string& key, const std::string& value) {
    return setting_control(key, value, bare_ids);
  };
  d->controls = &controls;
  d->client = std::make_unique<Client>(std::move(settings), setup_.log,
                                       setup_.options.control ? control_handler() : nullptr);
  Client& client = *d->client;
  d->events = std::make_unique<DeviceEvents>(
      [&client, data_id](const AlarmChange& change, const host::BoolAlarm& alarm) {
        client.publish_alarm(alarm_payload(data_id, change, alarm, local_time(std::time(nullptr))));
      },
      [&client, data_id](const ReportValue& report) {
        client.publish_report(report_payload(data_id, report, local_time(std::time(nullptr))));
      });
  device.add_sink(*d->events);
  devices_[data_id] = std::move(d);
  announcements_due_ = true;
  std::lock_guard<std::mutex> lock(requests_mutex_);
  pending_[data_id] = drelk_mqtt::PendingControls();
}

void MqttOutput::device_slave(unsigned data_id, int slave) {
  slaves_[data_id] = slave;
}

void MqttOutput::device_settings(unsigned data_id, const Json::Value& settings) {
  bare_ids_[data_id] = reads_signal_file(settings);
}

// The device of the lowest data ID among a controller's announces the
// controller's members; when that changes (a device joins or leaves), the
// one that takes it over announces them from its own topics and the one
// that gave it up stops. A device new to the run announces its own. The
// controller's entities are available while any of its units is, so the
// announcer announces again when its controller's units change.
void MqttOutput::announce_controllers() {
  announcements_due_ = false;
  std::map<int, unsigned> announcer;              // slave address to data ID
  std::map<int, std::vector<std::string>> units;  // slave address to availability topics
  for (const auto& [id, d] : devices_) {
    announcer.emplace(d->slave, id);
    units[d->slave].push_back(d->client->topics().availability);
  }
  for (auto& [id, d] : devices_) {
    const bool announces = announcer[d->slave] == id;
    std::vector<std::string> controller_units =
        announces ? units[d->slave] : std::vector<std::string>();
    if (announces == d->announces_controller && controller_units == d->controller_units) continue;
    announce(id, *d, announces, std::move(controller_units));
  }
}

void MqttOutput::announce(unsigned data_id, Device& d, bool announces,
                          std::vector<std::string> units) {
  d.announces_controller = announces;
  d.controller_units = units;
  drelk_mqtt::DiscoveryScope scope{d.slave, announces, std::move(units), controls_};
  d.client->set_discovery(drelk_mqtt::device_discovery(setup_.options, setup_.site, data_id,
                                                       d.client->topics(), members_, scope));
}

void MqttOutput::remove_device(unsigned data_id) {
  const auto it = devices_.find(data_id);
  if (it == devices_.end()) return;
  it->second->client->end();
  devices_.erase(it);
  slaves_.erase(data_id);
  bare_ids_.erase(data_id);
  announcements_due_ = true;
  std::lock_guard<std::mutex> lock(requests_mutex_);
  pending_.erase(data_id);
}

void MqttOutput::round_ended(unsigned data_id, bool completed, const Json::Value& link) {
  const auto it = devices_.find(data_id);
  // A round that did not complete leaves the collected events and link counters untaken, so they
  // go into the next completed round.
  if (it == devices_.end() || !completed) return;
  Device& d = *it->second;
  auto record = round_record(data_id, d.events->take(), d.link.take(link), std::time(nullptr));
  if (!record) return;
  d.client->publish_state(state_payload(*record));
  d.completed = true;
  // Makes the device available right away instead of at the next tick, unless the line is down or
  // its health says offline.
  d.client->set_available(line_up_ && !d.offline);
}

void MqttOutput::device_health(unsigned data_id, const Json::Value& health) {
  const auto it = devices_.find(data_id);
  if (it == devices_.end()) return;
  Device& d = *it->second;
  if (health_due(d.health, health, d.health_sent, now_)) {
    d.client->publish_health(health_payload(data_id, health, std::time(nullptr)));
    d.health_sent = now_;
  }
  d.health = health;
  // An offline device is unavailable at once, not only once its state is stale.
  d.offline = health["state"].asString() == "offline";
  if (d.offline) d.client->set_available(false);
}

void MqttOutput::line_state(bool up) {
  line_up_ = up;
  // A line that is up again proves nothing about a device, so availability returns through tick()
  // or a completed round.
  if (up) return;
  for (auto& [id, d] : devices_) d->client->set_available(false);
}

void MqttOutput::tick(Clock::time_point now) {
  now_ = now;
  if (announcements_due_) announce_controllers();
  for (auto& [id, d] : devices_) update_availability(*d, now);
  take_requests();
}

void MqttOutput::update_availability(Device& d, Clock::time_point now) {
  // Completion is dated by the tick that notices it, so ages are measured on the caller's clock
  // alone. A round noticed at 100 s has an age of 30 s at 130.9 s, as the cast drops the fraction.
  if (d.completed) d.last_completed = now;
  d.completed = false;
  // Stays empty until a first round has completed, which keeps "never" apart from an age of zero.
  std::optional<std::chrono::seconds> age;
  if (d.last_completed) {
    age = std::chrono::duration_cast<std::chrono::seconds>(now - *d.last_completed);
  }
  d.client->set_available(
      !d.offline &&
      drelk_mqtt::device_online(age, line_up_, std::chrono::seconds(setup_.options.stale_after_s)));
}

// Counted from its arrival to its answer, so that requests waiting here
// and in the device's queue are bounded together.
Client::ControlHandler MqttOutput::control_handler() {
  return [this](const ControlRequest& request) {
    // Runs on a client's thread. Counting and storing share one lock, so the loop thread cannot
    // see a stored request that is not yet counted.
    std::lock_guard<std::mutex> lock(requests_mutex_);
    const std::string refused = pending_[request.data_id].admit(request.input.size());
    if (refused.empty()) requests_.push_back(request);
    return refused;
  };
}

// False when the device left, or came again, while its control waited:
// its count started afresh and its answer has no one to go to.
bool MqttOutput::settle(unsigned data_id, const Client* client, std::size_t bytes) {
  const auto d = devices_.find(data_id);
  // Tested before the count is touched: taking an old device's bytes off a new device's count
  // would let more requests in than the bound allows.
  if (d == devices_.end() || d->second->client.get() != client) return false;
  std::lock_guard<std::mutex> lock(requests_mutex_);
  pending_[data_id].settle(bytes);
  return true;
}

void MqttOutput::take_requests() {
  std::vector<ControlRequest> taken;
  {
    std::lock_guard<std::mutex> lock(requests_mutex_);
    // Only the swap happens under the lock, so the clients' threads are hardly held up. Issuing
    // under it would deadlock if a queue answered at once, because settle() locks the same mutex.
    taken.swap(requests_);
  }
  for (const auto& request : taken) issue(request);
}

void MqttOutput::issue(const ControlRequest& request) {
  const auto it = devices_.find(request.data_id);
  if (it == devices_.end()) return;
  Client* client = it->second->client.get();
  const unsigned data_id = request.data_id;
  const int code = request.code;
  const std::size_t bytes = request.input.size();
  const std::string setting = request.setting;
  it->second->controls->queue(
      data_id, command_of(request),
      [this, data_id, code, client, bytes, setting](const ControlOutcome& o) {
        if (settle(data_id, client, bytes))
          client->publish_result(result_payload(code, o, setting));
      });
}

// The retained health says "offline" as the availability does: a stopped
// host is not shown polling.
void MqttOutput::end() {
  for (auto& [id, d] : devices_) {
    if (!d->health.isNull()) {
      d->health["state"] = "offline";
      d->client->publish_health(health_payload(id, d->health, std::time(nullptr)));
      d->health = Json::Value();
    }
    d->client->end();
  }
}

Json::Value MqttOutput::summary() const {
  // Without this, a run with no devices would report the starting value below, connected.
  if (devices_.empty()) return Json::Value();
  drelk_mqtt::Counters total;
  total.connected = true;
  for (const auto& [id, d] : devices_) total = sum(total, d->client->counters());
  Json::Value s(Json::objectValue);
  s["mqtt"] = drelk_mqtt::to_json(total);
  return s;
}

}  // namespace drelk_host
