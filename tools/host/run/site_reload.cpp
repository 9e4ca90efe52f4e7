/*
 * Compares two readings of a site and sorts the differences by what they mean for a running host.
 * site_changes matches devices by data ID, walking the old list and then the new one, and
 * same_entry judges each matched pair. The result of same_link goes both into the changes and into
 * held_members. Both sites are only read.
 */
#include "site_reload.h"

#include <algorithm>

namespace drelk_host {

namespace {

bool same_control(const ControlCommand& a, const ControlCommand& b) {
  return a.code == b.code && a.out_len == b.out_len && a.input == b.input;
}

// Each device is resolved against its own site, so a new line-wide slave restarts the devices that
// follow it, while writing the same slave into an entry changes nothing. Controls compare by
// position: another order or count makes the entries differ.
bool same_entry(const Site& a_site, const SiteDevice& a, const Site& b_site, const SiteDevice& b) {
  return a.settings == b.settings && a.cache == b.cache && a.history == b.history &&
         slave_of(a_site, a) == slave_of(b_site, b) &&
         a.response_timeout_ms == b.response_timeout_ms && a.turnaround_ms == b.turnaround_ms &&
         std::equal(a.controls.begin(), a.controls.end(), b.controls.begin(), b.controls.end(),
                    same_control);
}

bool same_link(const SiteLine& a, const SiteLine& b) {
  return a.kind == b.kind && a.serial.device == b.serial.device && a.serial.baud == b.serial.baud &&
         a.serial.parity == b.serial.parity && a.serial.data_bits == b.serial.data_bits &&
         a.serial.stop_bits == b.serial.stop_bits && a.tcp_node == b.tcp_node &&
         a.tcp_service == b.tcp_service && a.response_timeout_ms == b.response_timeout_ms &&
         same_drive(a.drive, b.drive);
}

// The pointer leads into `site`, so it is good only while that site lives unchanged.
const SiteDevice* find_device(const Site& site, unsigned data_id) {
  for (const auto& d : site.devices) {
    if (d.data_id == data_id) return &d;
  }
  return nullptr;
}

// The connections (the line, the broker, the HTTP listener) and the line's
// health rules are made once, at the start.
std::vector<std::string> held_members(const Site& before, const Site& after, bool line_changed) {
  std::vector<std::string> held;
  if (before.name != after.name) held.emplace_back("name");
  if (line_changed) held.emplace_back("line");
  for (const auto& setting : kHealthSettings) {
    if (before.health.*setting.field != after.health.*setting.field)
      held.emplace_back(setting.member);
  }
  if (!(before.mqtt == after.mqtt)) held.emplace_back("mqtt");
  if (before.http != after.http) held.emplace_back("http");
  return held;
}

}  // namespace

SiteChanges site_changes(const Site& before, const Site& after) {
  SiteChanges changes;
  // With devices 1, 2, 3 before and 3, 2, 4 after, and new settings for 2, `end` is {1}, `restart`
  // {2} and `add` {4}; 3 only moved and is in no list.
  for (const auto& old_device : before.devices) {
    const SiteDevice* now = find_device(after, old_device.data_id);
    if (!now) {
      changes.end.push_back(old_device.data_id);
    } else if (!same_entry(before, old_device, after, *now)) {
      changes.restart.push_back(old_device.data_id);
    }
  }
  for (const auto& new_device : after.devices) {
    if (!find_device(before, new_device.data_id)) changes.add.push_back(new_device.data_id);
  }
  changes.line_changed = !same_link(before.line, after.line);
  changes.held = held_members(before, after, changes.line_changed);
  return changes;
}

}  // namespace drelk_host
