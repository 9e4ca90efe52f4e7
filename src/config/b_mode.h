// The site's B-interface mode: how the device names its signals and alarms
// towards the host, and with it which configuration tables exist.
#pragma once

#include <cstdint>
#include <type_traits>

// The settings may carry any number (read like strtol, never range-checked);
// a value without a name here selects nothing anywhere.
enum class BMode : int32_t {
  SignalFile = 1,         // a signal configuration file names the analog signals and fault alarms
  FixedAlarms = 2,        // every fault alarm is reported under its fixed ID
  ThresholdSettings = 3,  // "thresholdSetting" gives alarm-ID tables; no alarm is reported
  ThresholdMaps = 5,      // "thresholdSetting" gives limits evaluated against each snapshot
};

// The member is the signed 32-bit value the settings carry.
static_assert(std::is_same_v<std::underlying_type_t<BMode>, int32_t>, "signed 32-bit mode");
