/*
 * Prints one text per round through a writer that may refuse it. Events and health gather per
 * device until round_ended() renders them; tick() flushes what the writer still holds. Where
 * devices share a controller address, controller_shown_by() picks the one whose record carries the
 * controller's values.
 */
#include "print_output.h"

#include <ctime>

namespace drelk_host {

// Returns 0 when no device has the address. If device 5 joined first but its round stopped, and
// device 7 completed, 7 is picked; once 5 completes as well, it is 5 again.
unsigned controller_shown_by(const std::vector<PrintedDevice>& devices, int slave) {
  const PrintedDevice* shown = nullptr;
  for (const PrintedDevice& d : devices) {
    if (d.slave != slave) continue;
    // A device whose round completed goes before one whose round did not,
    // then the first to join.
    if (!shown || (d.completed && !shown->completed) ||
        (d.completed == shown->completed && d.joined < shown->joined)) {
      shown = &d;
    }
  }
  return shown ? shown->data_id : 0;
}

PrintOutput::PrintOutput(PrintFormat format, host::FileDescriptor out, Log log)
    : format_(format), writer_(std::move(out)), log_(std::move(log)) {}

void PrintOutput::add_device(unsigned data_id, host::DeviceHost& device, ControlQueue&) {
  auto& slot = devices_[data_id];
  // An ID added again gets a fresh device, without old events or health, and a new place at the
  // end of the joining order.
  slot = std::make_unique<Device>();
  slot->place.data_id = data_id;
  slot->place.slave = device.modbus().slaveAddress_;
  slot->place.joined = ++joined_;
  device.add_sink(slot->events);
}

void PrintOutput::remove_device(unsigned data_id) {
  devices_.erase(data_id);
}

void PrintOutput::round_ended(unsigned data_id, bool completed, const Json::Value& link) {
  const auto it = devices_.find(data_id);
  if (it == devices_.end()) return;
  Device& d = *it->second;
  const bool health = d.health.isObject();
  // Set before controller_shown_by() is asked below, so that this round already counts in the
  // choice.
  d.place.completed = completed;
  // A stopped round shows why and the device's health; its alarms and the
  // line's counters count with the next completed one.
  if (!completed) {
    // Before any health has been told there is no reason to show, so a stopped round prints
    // nothing.
    if (health) {
      write(render_stopped(format_, data_id, local_time(std::time(nullptr)),
                           d.health["round_stopped"].asString(), shown_health(d.health)));
    }
    return;
  }
  auto record = round_record(data_id, d.events.take(), d.link.take(link), std::time(nullptr));
  if (!record) return;
  if (health) record->health = shown_health(d.health);
  const unsigned shown_by = controller_shown_by(d.place.slave);
  // 0 says that this record shows the controller itself; otherwise it is the ID of the device that
  // does.
  record->controller_with = shown_by == data_id ? 0 : shown_by;
  write(render(format_, *record));
}

void PrintOutput::device_health(unsigned data_id, const Json::Value& health) {
  const auto it = devices_.find(data_id);
  // Only kept here; it is printed with the device's next round.
  if (it != devices_.end()) it->second->health = health;
}

unsigned PrintOutput::controller_shown_by(int slave) const {
  std::vector<PrintedDevice> places;
  for (const auto& [id, d] : devices_) places.push_back(d->place);
  return drelk_host::controller_shown_by(places, slave);
}

void PrintOutput::write(const std::string& text) {
  // A refused text is a drop only while the reader is still there; a lost reader is reported
  // through lost() instead.
  if (writer_.put(text) || !writer_.lost().empty()) return;
  if (!drop_told_ && log_) {
    log_("print: the reader is not keeping up: rounds it has no room for are dropped");
  }
  // Limits the message to the first drop; summary() gives the full number.
  drop_told_ = true;
}

void PrintOutput::tick(Clock::time_point) {
  writer_.flush();
}

// What the reader has not taken by now is not waited for.
void PrintOutput::end() {
  // One last try to pass on what is held, before abandon() gives up the rest.
  writer_.flush();
  writer_.abandon();
}

std::string PrintOutput::lost() const {
  return writer_.lost().empty() ? std::string() : "print: " + writer_.lost();
}

Json::Value PrintOutput::summary() const {
  // Null when nothing was dropped or lost, so an undisturbed run adds no "print" member to the
  // summary.
  if (writer_.dropped() == 0 && writer_.lost().empty()) return Json::Value();
  Json::Value print(Json::objectValue);
  print["printed"] = static_cast<Json::UInt64>(writer_.written());
  print["dropped"] = static_cast<Json::UInt64>(writer_.dropped());
  if (!writer_.lost().empty()) print["lost"] = writer_.lost();
  Json::Value s(Json::objectValue);
  s["print"] = print;
  return s;
}

}  // namespace drelk_host
