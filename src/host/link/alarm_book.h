// The host program's alarm bookkeeping for one device: the last state of
// each boolean alarm, a change told to the device's listener, and the answer
// to the batched check (whether any state changed since the last check).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "device_listener.h"
#include "northbound.h"

namespace host {

class AlarmBook : public Northbound {
 public:
  explicit AlarmBook(DeviceListener& listener) : listener_(listener) {}

  void threshold_bool(const BoolAlarm& alarm) override;
  bool batch_check(const std::vector<rule_value>& rules) override;

 private:
  DeviceListener& listener_;            // told of every change
  std::map<std::string, bool> states_;  // last state of every boolean alarm
  bool changed_ = false;                // a state changed since the last batch
};

}  // namespace host
