/*
 * Passes the run's calls on to the outputs the set owns, one after another on the caller's thread,
 * so an exception from one output keeps the call from those after it. The notifications go on
 * unchanged; the two queries combine what the outputs answer, stopping at the first loss but
 * visiting each output for the summary.
 */
#include "output_set.h"

namespace drelk_host {

void OutputSet::device_slave(unsigned data_id, int slave) {
  for (auto& o : outputs_) o->device_slave(data_id, slave);
}

void OutputSet::device_settings(unsigned data_id, const Json::Value& settings) {
  for (auto& o : outputs_) o->device_settings(data_id, settings);
}

void OutputSet::add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) {
  for (auto& o : outputs_) o->add_device(data_id, device, controls);
}

void OutputSet::remove_device(unsigned data_id) {
  for (auto& o : outputs_) o->remove_device(data_id);
}

void OutputSet::round_ended(unsigned data_id, bool completed, const Json::Value& link) {
  for (auto& o : outputs_) o->round_ended(data_id, completed, link);
}

void OutputSet::device_health(unsigned data_id, const Json::Value& health) {
  for (auto& o : outputs_) o->device_health(data_id, health);
}

void OutputSet::device_counts(unsigned data_id, const DeviceCounts& counts) {
  for (auto& o : outputs_) o->device_counts(data_id, counts);
}

void OutputSet::line_state(bool up) {
  for (auto& o : outputs_) o->line_state(up);
}

void OutputSet::tick(Clock::time_point now) {
  for (auto& o : outputs_) o->tick(now);
}

void OutputSet::end() {
  for (auto& o : outputs_) o->end();
}

std::string OutputSet::lost() const {
  for (const auto& o : outputs_) {
    std::string why = o->lost();
    if (!why.empty()) return why;
  }
  return std::string();
}

Json::Value OutputSet::summary() const {
  Json::Value all(Json::objectValue);
  for (const auto& o : outputs_) {
    const Json::Value s = o->summary();
    // Null, from an output with nothing to tell, is skipped here.
    if (!s.isObject()) continue;
    // Of two outputs using the same member name, the later one's value stays.
    for (const auto& name : s.getMemberNames()) all[name] = s[name];
  }
  // Null instead of an empty object, as from a single output with nothing to tell.
  return all.empty() ? Json::Value() : all;
}

}  // namespace drelk_host
