/*
 * Logs the calls from both sides of a device under one mutex and gives back preset answers. A
 * request goes into two containers: a lasting log, and a queue that take() empties oldest first.
 * Pauses add up in a single counter, whichever device asked, until the next request carries them
 * off.
 */
#include "recording_backend.h"

#include <stdexcept>

namespace host {

void RecordingBackend::request(SPModbus&, const Request& r) {
  std::lock_guard<std::mutex> lock(mutex);
  Request copy = r;
  // Replaces the caller's delay_ms with the pauses summed since the previous request: delay() with
  // 20 and then 30 gives 50 here, and a request straight after gets 0.
  copy.delay_ms = next_delay_;
  next_delay_ = 0;
  requests.push_back(copy);
  pending.push_back(std::move(copy));
}

void RecordingBackend::delay(SMDVDevice&, int ms) {
  std::lock_guard<std::mutex> lock(mutex);
  next_delay_ += ms;
}

bool RecordingBackend::open_port(SMDVDevice&) {
  std::lock_guard<std::mutex> lock(mutex);
  ++opens;
  return true;
}

void RecordingBackend::reset(SMDVDevice&) {
  std::lock_guard<std::mutex> lock(mutex);
  ++resets;
}

bool RecordingBackend::publish(int id, const unsigned char* bytes, unsigned length, bool flag) {
  std::lock_guard<std::mutex> lock(mutex);
  // Copies the bytes, so the entry outlives the caller's buffer.
  published.push_back({id, std::vector<unsigned char>(bytes, bytes + length), flag});
  return true;
}

void RecordingBackend::store_history(const unsigned char* bytes, unsigned length) {
  std::lock_guard<std::mutex> lock(mutex);
  history.emplace_back(bytes, bytes + length);
}

void RecordingBackend::threshold(const rule_value& rule) {
  std::lock_guard<std::mutex> lock(mutex);
  thresholds.push_back(rule);
}

void RecordingBackend::threshold_bool(const BoolAlarm& alarm) {
  std::lock_guard<std::mutex> lock(mutex);
  alarms.push_back(alarm);
}

void RecordingBackend::ao_report(const std::string& signal_id, float value) {
  std::lock_guard<std::mutex> lock(mutex);
  reports.emplace_back(signal_id, value);
}

bool RecordingBackend::batch_check(const std::vector<rule_value>& rules) {
  std::lock_guard<std::mutex> lock(mutex);
  batches.push_back(rules.size());
  return batch_result;
}

int RecordingBackend::io_control(int code, const void*, int, void*, int, int&) {
  std::lock_guard<std::mutex> lock(mutex);
  io_codes.push_back(code);
  return io_result;
}

Request RecordingBackend::take() {
  std::lock_guard<std::mutex> lock(mutex);
  // Calling front() on an empty deque is undefined, so this check has to come first.
  if (pending.empty()) throw std::logic_error("no request pending");
  Request r = std::move(pending.front());
  pending.pop_front();
  return r;
}

bool RecordingBackend::has_pending() const {
  std::lock_guard<std::mutex> lock(mutex);
  return !pending.empty();
}

}  // namespace host
