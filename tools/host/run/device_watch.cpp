/*
 * Gathers a device's callbacks into the current chain and a list of notes, which the runner reads
 * later.
 */
#include "device_watch.h"

namespace drelk_host {

void DeviceWatch::exchange_done(const host::Exchange& exchange) {
  chain_.exchanges.push_back(exchange);
  if (exchanged_) exchanged_();
}

void DeviceWatch::idle() {
  // Set before the callback, so a listener already sees the chain as ended.
  chain_.ended = true;
  if (ended_) ended_();
}

void DeviceWatch::round_published() {
  chain_.published = true;
}

void DeviceWatch::device_error(const std::string& what) {
  // A later exception in the same chain replaces an earlier one.
  chain_.device_error = what;
}

void DeviceWatch::alarm_changed(const host::BoolAlarm& alarm) {
  notes_.push_back(std::string(alarm.active ? "alarm raised: " : "alarm cleared: ") + alarm.text3 +
                   " " + alarm.text5);
}

void DeviceWatch::store_failed(const std::string& what) {
  notes_.push_back(what);
}

}  // namespace drelk_host
