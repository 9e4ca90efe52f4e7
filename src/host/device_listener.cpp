/*
 * Gives every listener event an empty body, so a subclass overrides just the events it needs and a
 * plain DeviceListener can stand in as a silent receiver.
 */
#include "device_listener.h"

namespace host {

DeviceListener::~DeviceListener() = default;
void DeviceListener::exchange_done(const Exchange&) {}
void DeviceListener::idle() {}
void DeviceListener::round_published() {}
void DeviceListener::control_answered(const ControlAnswer&) {}
void DeviceListener::device_error(const std::string&) {}
void DeviceListener::alarm_changed(const BoolAlarm&) {}
void DeviceListener::store_failed(const std::string&) {}

}  // namespace host
