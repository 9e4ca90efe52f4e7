/*
 * Runs an MQTT client whose callbacks, on libmosquitto's network thread, store messages and
 * acknowledgements under one mutex and signal one condition variable. The test's thread sleeps in
 * wait_event until a predicate over that state holds, which turns connecting, subscribing and
 * publishing into blocking calls. What arrives before a wait begins is already stored, so the wait
 * still sees it.
 */
#include "mqtt_subscriber.h"

#include <mosquitto.h>

#include <stdexcept>

namespace drelk_test {

MqttSubscriber::MqttSubscriber(int port, const std::string& client_id, bool clean) {
  mosquitto_lib_init();
  // A null ID makes libmosquitto generate one, which it accepts only with `clean` true. `this`
  // comes back to the callbacks as `self`.
  mosq_ = mosquitto_new(client_id.empty() ? nullptr : client_id.c_str(), clean, this);
  if (!mosq_) throw std::runtime_error("mosquitto_new failed");
  mosquitto_connect_callback_set(mosq_, on_connect);
  mosquitto_message_callback_set(mosq_, on_message);
  mosquitto_publish_callback_set(mosq_, on_publish);
  mosquitto_subscribe_callback_set(mosq_, on_subscribe);
  // A fixed delay of one second without backoff keeps reconnection quick after a test restarts its
  // broker.
  mosquitto_reconnect_delay_set(mosq_, 1, 1, false);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 10) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    mosquitto_destroy(mosq_);
    throw std::runtime_error("the test's client cannot connect to port " + std::to_string(port));
  }
  // mosquitto_connect does not wait for the broker's CONNACK; the session counts as open only once
  // on_connect has seen it.
  if (!wait_event([this] { return connected_; }, std::chrono::seconds(5))) {
    throw std::runtime_error("the test's client got no session");
  }
}

MqttSubscriber::~MqttSubscriber() {
  // Disconnecting comes first: without force, mosquitto_loop_stop joins the network thread, which
  // ends only after a disconnect.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

void MqttSubscriber::subscribe(const std::string& topic) {
  int mid = 0;
  if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), 1) != MOSQ_ERR_SUCCESS ||
      !wait_event([&] { return acknowledged_.count(mid) > 0; }, std::chrono::seconds(5))) {
    throw std::runtime_error("cannot subscribe to " + topic);
  }
}

void MqttSubscriber::publish(const std::string& topic, const std::string& payload, bool retain) {
  int mid = 0;
  if (mosquitto_publish(mosq_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                        payload.data(), 1, retain) != MOSQ_ERR_SUCCESS ||
      !wait_event([&] { return acknowledged_.count(mid) > 0; }, std::chrono::seconds(5))) {
    throw std::runtime_error("cannot publish to " + topic);
  }
}

bool MqttSubscriber::wait_for(const std::function<bool(const std::vector<Received>&)>& done,
                              std::chrono::milliseconds timeout) {
  // `done` runs with mutex_ held, so it must not call payloads() or received(), which would lock
  // it again.
  return wait_event([&] { return done(received_); }, timeout);
}

bool MqttSubscriber::wait_for(const std::string& topic, const std::string& payload,
                              std::chrono::milliseconds timeout) {
  return wait_for(
      [&](const std::vector<Received>& all) {
        for (const auto& r : all) {
          if (r.topic == topic && (payload.empty() || r.payload == payload)) return true;
        }
        return false;
      },
      timeout);
}

std::vector<std::string> MqttSubscriber::payloads(const std::string& topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : received_) {
    if (r.topic == topic) out.push_back(r.payload);
  }
  return out;
}

std::vector<MqttSubscriber::Received> MqttSubscriber::received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool MqttSubscriber::wait_event(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate is tested before sleeping and once more at the timeout; its last value is the
  // result.
  return event_.wait_for(lock, timeout, done);
}

void MqttSubscriber::on_connect(mosquitto*, void* self, int rc) {
  auto* s = static_cast<MqttSubscriber*>(self);
  std::lock_guard<std::mutex> lock(s->mutex_);
  s->connected_ = rc == 0;
  s->event_.notify_all();
}

void MqttSubscriber::on_message(mosquitto*, void* self, const mosquitto_message* m) {
  auto* s = static_cast<MqttSubscriber*>(self);
  std::lock_guard<std::mutex> lock(s->mutex_);
  // Topic and payload are copied because libmosquitto frees the message after the callback. The
  // explicit length keeps zero bytes in a payload.
  s->received_.push_back(
      {m->topic,
       std::string(static_cast<const char*>(m->payload), static_cast<std::size_t>(m->payloadlen)),
       m->retain});
  s->event_.notify_all();
}

void MqttSubscriber::on_publish(mosquitto*, void* self, int mid) {
  auto* s = static_cast<MqttSubscriber*>(self);
  std::lock_guard<std::mutex> lock(s->mutex_);
  s->acknowledged_.insert(mid);
  s->event_.notify_all();
}

void MqttSubscriber::on_subscribe(mosquitto*, void* self, int mid, int, const int*) {
  // Both kinds of acknowledgement can share one set, as a client draws its message IDs from one
  // counter.
  on_publish(nullptr, self, mid);
}

}  // namespace drelk_test
