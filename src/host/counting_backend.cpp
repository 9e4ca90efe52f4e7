#include "counting_backend.h"

#include <cstddef>
#include <string>

namespace host {

void CountingBackend::request(SPModbus&, const Request& r) {
  pending = true;
  kind = r.kind;
  address = r.address;
  count = r.count;
  ++requests;
}

void CountingBackend::delay(SMDVDevice&, int) {
  ++delays;
}

bool CountingBackend::open_port(SMDVDevice&) {
  return true;
}

void CountingBackend::reset(SMDVDevice&) {
  ++resets;
}

bool CountingBackend::publish(int, const unsigned char*, unsigned, bool) {
  ++published;
  return true;
}

void CountingBackend::store_history(const unsigned char*, unsigned) {
  ++histories;
}

void CountingBackend::threshold(const rule_value& rule) {
  ++thresholds;
  // The host keeps a copy of every rule of the round; a text longer than a
  // string holds in place costs that copy a heap block.
  const std::size_t in_place = std::string().capacity();
  rule_blocks += (rule.alarm_id.size() > in_place) + (rule.name.size() > in_place);
}

void CountingBackend::threshold_bool(const BoolAlarm& alarm) {
  ++alarms;
  if (alarm.active) ++active_alarms;
}

void CountingBackend::ao_report(const std::string&, float) {
  ++reports;
}

bool CountingBackend::batch_check(const std::vector<rule_value>&) {
  ++batches;
  return false;
}

}  // namespace host
