// A test's own MQTT client over libmosquitto's threaded loop: subscribes,
// publishes, and keeps every message it receives for the test to wait on.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace drelk_test {

class MqttSubscriber {
 public:
  struct Received {
    std::string topic;
    std::string payload;
    bool retain = false;
  };
  using Clock = std::chrono::steady_clock;

  // Connects to 127.0.0.1:`port` and waits for the session; a client with a
  // `client_id` and `clean` false keeps its session in the broker while it
  // is away. Reconnects by itself. Throws std::runtime_error.
  explicit MqttSubscriber(int port, const std::string& client_id = "", bool clean = true);
  ~MqttSubscriber();
  MqttSubscriber(const MqttSubscriber&) = delete;
  MqttSubscriber& operator=(const MqttSubscriber&) = delete;

  // Subscribes with QoS 1 and waits for the broker's answer.
  void subscribe(const std::string& topic);
  // Publishes with QoS 1 and waits for the broker's acknowledgement.
  void publish(const std::string& topic, const std::string& payload, bool retain = false);

  // Waits until `done` holds for the messages received so far; false when
  // `timeout` passes first.
  bool wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Waits for a message on `topic` with `payload` (any payload when empty).
  bool wait_for(const std::string& topic, const std::string& payload = "",
                std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The payloads received on `topic`, in order.
  std::vector<std::string> payloads(const std::string& topic);
  std::vector<Received> received();

 private:
  bool wait_event(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  static void on_connect(mosquitto*, void* self, int rc);
  static void on_message(mosquitto*, void* self, const mosquitto_message* message);
  static void on_publish(mosquitto*, void* self, int mid);
  static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);

  mosquitto* mosq_ = nullptr;      // owned
  std::mutex mutex_;               // guards what follows
  std::condition_variable event_;  // something below changed
  bool connected_ = false;         // a session is open
  std::vector<Received> received_;
  std::set<int> acknowledged_;  // message IDs of PUBACKs and SUBACKs
};

}  // namespace drelk_test
