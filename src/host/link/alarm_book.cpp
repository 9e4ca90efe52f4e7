#include "alarm_book.h"

namespace host {

void AlarmBook::threshold_bool(const BoolAlarm& alarm) {
  // An alarm is known by its two identifying texts.
  const std::string key = alarm.text2 + '\x1f' + alarm.text3;
  auto [it, fresh] = states_.emplace(key, alarm.active);
  if (fresh ? alarm.active : it->second != alarm.active) {
    it->second = alarm.active;
    changed_ = true;
    listener_.alarm_changed(alarm);
  }
}

bool AlarmBook::batch_check(const std::vector<rule_value>&) {
  const bool changed = changed_;
  changed_ = false;
  return changed;
}

}  // namespace host
