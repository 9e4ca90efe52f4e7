// The controller's writable settings as a person sets them from outside
// (Home Assistant): each register a control writes, once, with what it
// takes and the control that writes it, all made from the control tables
// and the member table. A value sent for a setting becomes the control the
// device already carries out: code 310 with the setting's signal ID, or
// code 320 with the command that writes the chosen value.
#pragma once

#include <string>
#include <vector>

#include "control_request.h"
#include "control_tables.h"

namespace drelk_host {

enum class SettingKind {
  number,  // a value within its range, in steps of its resolution
  select,  // one of the texts the member publishes
  on_off,  // a 0 or 1 setting
};

// A value a select or a switch offers.
struct SettingOption {
  std::string text;                                    // as the state shows it (English)
  int value = 0;                                       // raw register value
  const drelk_control::CommandRow* command = nullptr;  // Table B's row writing it; null: none
};

struct SettingControl {
  std::string key;  // the member's English key, as the state has it
  SettingKind kind = SettingKind::number;
  bool controller = false;  // a global register: the controller's, not the unit's
  const drelk_control::SettingRow* setting = nullptr;  // Table A's row; null: Table B's only
  int scale = 1;                                       // raw values per unit: 10 for tenths
  std::string unit;                                    // Home Assistant's spelling; empty: none
  std::string device_class;            // Home Assistant's number device class; empty: none
  std::vector<SettingOption> options;  // select: every option; on_off: off, then on
};

// Every register the control tables write, once, in the tables' order.
const std::vector<SettingControl>& setting_controls();

// The setting of `key`, or null.
const SettingControl* find_setting_control(const std::string& key);

// What Home Assistant's switch sends.
constexpr const char* kSwitchOn = "ON";
constexpr const char* kSwitchOff = "OFF";

// The control request a value for `control` makes: a number in the
// member's unit ("26.5"), an option's text, or ON / OFF. `bare_ids`: the
// device reads code 320's input as the bare signal ID (B-interface mode
// 1). Throws std::invalid_argument naming what is wrong: not a number,
// outside the range, between two steps, no such option.
drelk_mqtt::ControlRequest setting_request(const SettingControl& control,
                                           const std::string& payload, bool bare_ids);

// A raw register value as a person reads it: 265 in tenths is "26.5".
std::string setting_value_text(int raw, int scale);

// The raw register value of a number written as `text`, exactly: at most
// as many decimals as `scale` has places. Throws std::invalid_argument.
int raw_setting_value(const std::string& text, int scale);

}  // namespace drelk_host
