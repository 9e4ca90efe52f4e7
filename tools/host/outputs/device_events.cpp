#include "device_events.h"

#include <cstring>
#include <utility>

namespace drelk_host {

AlarmChange alarm_change(const host::BoolAlarm& alarm) {
  // A fault alarm passes its alarm ID twice and its display name after it;
  // a limit alarm passes the signal's name, then the limit's alarm ID.
  const bool fault = alarm.text2 == alarm.text3;
  return {fault ? alarm.text4 : alarm.text2, alarm.level, alarm.active, alarm.text5};
}

DeviceEvents::DeviceEvents(AlarmHook on_alarm, ReportHook on_report)
    : on_alarm_(std::move(on_alarm)), on_report_(std::move(on_report)) {}

void DeviceEvents::store_history(const unsigned char* bytes, unsigned length) {
  if (length != sizeof(drelk_Data_t)) return;
  drelk_Data_t record;
  std::memcpy(&record, bytes, sizeof record);
  round_.record = record;
}

void DeviceEvents::threshold_bool(const host::BoolAlarm& alarm) {
  book_.threshold_bool(alarm);
}

void DeviceEvents::ao_report(const std::string& signal_id, float value) {
  round_.reports.push_back({signal_id, value});
  if (on_report_) on_report_(round_.reports.back());
}

DeviceEvents::Round DeviceEvents::take() {
  return std::exchange(round_, {});
}

void DeviceEvents::Changes::alarm_changed(const host::BoolAlarm& alarm) {
  owner_.round_.alarms.push_back(alarm_change(alarm));
  if (owner_.on_alarm_) owner_.on_alarm_(owner_.round_.alarms.back(), alarm);
}

}  // namespace drelk_host
