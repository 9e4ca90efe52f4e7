// --mqtt: every device on a broker connection of its own. Per completed
// round the state (the --print json object, retained) and its health
// (retained), per alarm change and per analog report a message, the
// availability from the rounds' freshness, the line and the device's link
// state, and control requests handed to the loop thread. Everything
// here only queues: the clients' own threads talk to the broker.
#pragma once

#include <chrono>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "client.h"
#include "device_events.h"
#include "mqtt_options.h"
#include "pending_controls.h"
#include "round_outputs.h"
#include "round_record.h"

namespace drelk_host {

// What the connections are made from.
struct MqttSetup {
  drelk_mqtt::MqttOptions options;                  // as the command line gives them
  std::string site;                                 // the site's name, unique per broker
  std::optional<std::string> environment_password;  // DRELK_MQTT_PASSWORD, when set
  drelk_mqtt::Client::Log log;                      // connection lines
};

// The payload of an alarm message: {"time", "device", "name", "level",
// "active", "text", "texts"}.
std::string alarm_payload(unsigned data_id, const AlarmChange& change, const host::BoolAlarm& alarm,
                          const LocalTime& time);
// The payload of a report message: {"time", "device", "signal_id", "value"}.
std::string report_payload(unsigned data_id, const ReportValue& report, const LocalTime& time);
// The payload of a health message: the device's health as the runner tells
// it, with {"time", "device"}, "failures" (all failed exchanges) and
// "last_seen" (the last good exchange as a local time; null: never).
std::string health_payload(unsigned data_id, const Json::Value& health, std::time_t now);
// The payload of a control's result: {"code", "ret", "result", "answered"},
// with "control_result" (1 confirmed, 3 failed, -1 pending) when the call
// handed out the device's result of its last write, or {"code", "error"}
// when it was not carried out.
// A value sent to a setting's topic adds "setting": its key.
std::string result_payload(int code, const ControlOutcome& outcome,
                           const std::string& setting = std::string());

// A device's health goes out when its state changes and otherwise at most
// this often: its counters move every round, and a message a round per
// device would double what a site sends.
constexpr std::chrono::seconds kHealthEvery{10};

// Whether a health is published now: its state is not the one last
// published, or none was, or kHealthEvery has passed since.
bool health_due(const Json::Value& last, const Json::Value& health,
                std::optional<std::chrono::steady_clock::time_point> sent,
                std::chrono::steady_clock::time_point now);

class MqttOutput : public RoundOutputs {
 public:
  explicit MqttOutput(MqttSetup setup);
  ~MqttOutput() override;

  void device_slave(unsigned data_id, int slave) override;
  void device_settings(unsigned data_id, const Json::Value& settings) override;
  // Throws drelk_mqtt::MqttError when the connection's settings are wrong.
  void add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) override;
  void remove_device(unsigned data_id) override;
  void round_ended(unsigned data_id, bool completed, const Json::Value& link) override;
  void device_health(unsigned data_id, const Json::Value& health) override;
  void line_state(bool up) override;
  void tick(Clock::time_point now) override;
  void end() override;
  Json::Value summary() const override;

 private:
  struct Device {
    std::unique_ptr<DeviceEvents> events;             // the device's sink
    std::unique_ptr<drelk_mqtt::Client> client;       // its connection
    ControlQueue* controls = nullptr;                 // where its requests go
    LinkChange link;                                  // its counters since its last state
    bool completed = false;                           // a round completed since the last tick
    std::optional<Clock::time_point> last_completed;  // as of the tick that saw it
    int slave = 1;                                    // its controller's address
    std::optional<bool> announces_controller;         // its discovery holds the controller's
    std::vector<std::string> controller_units;        // announcer: the units' availability topics
    bool offline = false;                             // its link state is offline
    Json::Value health;                               // as last told; null: not yet
    std::optional<Clock::time_point> health_sent;     // the tick of its last published health
  };
  void announce_controllers();
  void announce(unsigned data_id, Device& d, bool announces, std::vector<std::string> units);
  void take_requests();
  void issue(const drelk_mqtt::ControlRequest& request);
  bool settle(unsigned data_id, const drelk_mqtt::Client* client, std::size_t bytes);
  void update_availability(Device& d, Clock::time_point now);
  drelk_mqtt::Client::ControlHandler control_handler();

  MqttSetup setup_;
  std::vector<drelk_mqtt::DiscoveryMember> members_;     // the state's, for discovery
  std::vector<drelk_mqtt::DiscoveryControl> controls_;   // the settings', for discovery
  std::map<unsigned, std::unique_ptr<Device>> devices_;  // by data ID
  std::map<unsigned, int> slaves_;                       // as told, by data ID
  std::map<unsigned, bool> bare_ids_;                 // as told: code 320 takes the bare signal ID
  bool announcements_due_ = false;                    // a device joined or left since the last tick
  bool line_up_ = true;                               // as last told
  Clock::time_point now_{};                           // as of the last tick
  std::mutex requests_mutex_;                         // the clients' threads queue too
  std::vector<drelk_mqtt::ControlRequest> requests_;  // not yet handed to the loop
  std::map<unsigned, drelk_mqtt::PendingControls> pending_;  // not yet answered, by data ID
};

}  // namespace drelk_host
