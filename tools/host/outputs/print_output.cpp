#include "print_output.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "write_all.h"

namespace drelk_host {

PrintOutput::PrintOutput(PrintFormat format, host::FileDescriptor out)
    : format_(format), out_(std::move(out)) {}

void PrintOutput::add_device(unsigned data_id, host::DeviceHost& device, ControlQueue&) {
  auto& slot = devices_[data_id];
  slot = std::make_unique<Device>();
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
  // A stopped round shows why and the device's health; its alarms and the
  // line's counters count with the next completed one.
  if (!completed) {
    if (health) {
      write(render_stopped(format_, data_id, local_time(std::time(nullptr)),
                           d.health["round_stopped"].asString(), shown_health(d.health)));
    }
    return;
  }
  auto record = round_record(data_id, d.events.take(), d.link.take(link), std::time(nullptr));
  if (!record) return;
  if (health) record->health = shown_health(d.health);
  write(render(format_, *record));
}

void PrintOutput::device_health(unsigned data_id, const Json::Value& health) {
  const auto it = devices_.find(data_id);
  if (it != devices_.end()) it->second->health = health;
}

void PrintOutput::write(const std::string& text) {
  if (!lost_.empty()) return;
  if (!host::write_all(out_.get(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size())) {
    lost_ = std::strerror(errno);
  }
}

Json::Value PrintOutput::summary() const {
  if (lost_.empty()) return Json::Value();
  Json::Value s(Json::objectValue);
  s["print"] = "lost: " + lost_;
  return s;
}

}  // namespace drelk_host
