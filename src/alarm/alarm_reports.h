// The host's CheckThresholdBool takes four texts after the level, and what
// each holds depends on the kind of alarm; these calls name them.
#pragma once

#include <cstdint>
#include <string>

#include "host_interface.h"

namespace drelk_alarm {

// A device fault alarm: its alarm ID goes as both key and ID, its display
// name as both the shown value and the alarm text.
inline void report_fault_alarm(SMDVDevice& host, int level, const std::string& alarm_id,
                               const std::string& display_name, bool active, uint16_t sequence) {
  host.CheckThresholdBool(level, alarm_id, alarm_id, display_name, display_name, active, sequence);
}

// A limit of a threshold map: keyed by the signal's name, under the limit's
// alarm ID, with the current value as text and the alarm text (empty while
// the limit is cleared); always sequence 1.
inline void report_limit(SMDVDevice& host, int level, const std::string& signal_name,
                         const std::string& alarm_id, const std::string& value_text,
                         const std::string& alarm_text, bool active) {
  host.CheckThresholdBool(level, signal_name, alarm_id, value_text, alarm_text, active, 1);
}

}  // namespace drelk_alarm
