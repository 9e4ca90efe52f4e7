/*
 * Builds one list of controls from the settings and commands tables, and turns a payload sent for
 * one of them into a control request. The list is made on first use: each register gets a single
 * control, whose kind, options, scale and unit come from its member's glossary entry. A request is
 * checked against that control, then goes out as a set-setting code when the control has a setting
 * row and as a select-command code otherwise. A payload that does not fit is refused with
 * std::invalid_argument, its text quoting or naming the payload.
 */
#include "setting_controls.h"

#include <json/value.h>

#include <cctype>
#include <cstddef>
#include <stdexcept>

#include "control_members.h"
#include "discovery_members.h"
#include "member_glossary.h"
#include "trace.h"

namespace drelk_host {

namespace {

using drelk_control::CommandRow;
using drelk_control::Register;
using drelk_control::SettingRow;
using drelk_glossary::Rule;

bool same_register(const Register& a, const Register& b) {
  return a.unit == b.unit && a.n == b.n;
}

// The first row that writes this value to this register, or null when no command does.
const CommandRow* command_for(const Register& reg, int value) {
  for (const CommandRow& row : drelk_control::kCommands) {
    if (same_register(row.reg, reg) && row.value == value) return &row;
  }
  return nullptr;
}

// The options of a member of texts: those a control can write.
std::vector<SettingOption> text_options(const drelk_glossary::ValueMember& m, const Register& reg,
                                        const SettingRow* setting) {
  std::vector<SettingOption> options;
  const drelk_glossary::TableGloss* gloss = drelk_glossary::table_gloss(*m.table);
  for (std::size_t v = 0; gloss != nullptr && v < gloss->size; ++v) {
    // A text's place in the gloss is the raw value it stands for.
    const int value = static_cast<int>(v);
    const CommandRow* command = command_for(reg, value);
    const bool settable = setting != nullptr && value >= setting->low && value <= setting->high;
    // Texts that neither a command nor the setting's range reaches are left out, so an option's
    // place in the list need not be its value: with a range of 1 to 2 and no commands, place 0
    // holds value 1.
    if (command != nullptr || settable) options.push_back({gloss->glosses[v], value, command});
  }
  return options;
}

SettingControl control_of(const Register& reg, const SettingRow* setting) {
  const std::size_t i = drelk_control_members::member_of(reg);
  const drelk_glossary::ValueMember m = drelk_glossary::value_member(i);
  SettingControl c;
  c.key = drelk_glossary::kMemberGlosses[i].key;
  c.controller = !reg.unit;
  c.setting = setting;
  // One decimal means the register counts tenths: raw 215 is shown as 21.5.
  c.scale = drelk_glossary::decimals(m.rule) == 1 ? 10 : 1;
  if (m.rule == Rule::Text) {
    c.options = text_options(m, reg, setting);
    c.kind = c.options.size() == 2 ? SettingKind::on_off : SettingKind::select;
  } else if (setting != nullptr && setting->low == 0 && setting->high == 1 && c.scale == 1) {
    // The scale must be 1 here: with one decimal, a range of 0 to 1 means 0.0 to 0.1 and stays a
    // number.
    c.kind = SettingKind::on_off;
    c.options = {{"0", 0, nullptr}, {"1", 1, nullptr}};
  } else {
    const HomeUnit home = home_unit(drelk_glossary::kMemberGlosses[i].unit);
    c.unit = home.unit;
    // A hysteresis is a difference: a temperature class would convert it.
    const bool difference = c.key.find("hysteresis") != std::string::npos;
    if (!difference && (home.device_class == "temperature" || home.device_class == "humidity")) {
      c.device_class = home.device_class;
    }
  }
  return c;
}

bool listed(const std::vector<SettingControl>& controls, const Register& reg) {
  for (const auto& c : controls) {
    // Without a setting row, text_options keeps only options that have a command, so front() has
    // one to read. This relies on a command's register being a member of texts whose gloss covers
    // the command's value.
    const Register r = c.setting ? c.setting->reg : c.options.front().command->reg;
    if (same_register(r, reg)) return true;
  }
  return false;
}

std::vector<SettingControl> make_controls() {
  std::vector<SettingControl> controls;
  // Settings go first, so a register found in both tables gets one control that carries the
  // setting row; its commands still add options through text_options.
  for (const SettingRow& row : drelk_control::kSettings) {
    if (!listed(controls, row.reg)) controls.push_back(control_of(row.reg, &row));
  }
  for (const CommandRow& row : drelk_control::kCommands) {
    if (!listed(controls, row.reg)) controls.push_back(control_of(row.reg, nullptr));
  }
  return controls;
}

const SettingOption& option_of(const SettingControl& control, const std::string& payload) {
  if (control.kind == SettingKind::on_off) {
    if (payload != kSwitchOn && payload != kSwitchOff) {
      throw std::invalid_argument("\"" + payload + "\" is neither ON nor OFF");
    }
    // Options stand in rising order of value, so ON is the higher of the two.
    return control.options[payload == kSwitchOn ? 1 : 0];
  }
  for (const auto& o : control.options) {
    if (o.text == payload) return o;
  }
  std::string known;
  for (const auto& o : control.options) known += (known.empty() ? "" : ", ") + o.text;
  throw std::invalid_argument("\"" + payload + "\" is none of " + known);
}

std::string quoted_value(const std::string& text) {
  return host::compact(Json::Value(text));
}

// Code 310 with the setting's signal ID and the raw value.
drelk_mqtt::ControlRequest set_setting(const SettingRow& row, int raw) {
  drelk_mqtt::ControlRequest r;
  r.code = drelk_control::kSetSetting;
  Json::Value command(Json::objectValue);
  command["signal_id"] = row.id;
  command["SetValue"] = raw;
  r.input = host::compact(command);
  return r;
}

// Code 320 with the command's signal ID, as the device's mode reads it.
drelk_mqtt::ControlRequest select_command(const CommandRow& row, bool bare_ids) {
  drelk_mqtt::ControlRequest r;
  r.code = drelk_control::kSelectCommand;
  r.input = bare_ids ? std::string(row.id) : "{\"signal_id\":" + quoted_value(row.id) + "}";
  return r;
}

}  // namespace

const std::vector<SettingControl>& setting_controls() {
  // Built once, even when several threads make the first call together, and never changed after,
  // so pointers from find_setting_control stay valid.
  static const std::vector<SettingControl> controls = make_controls();
  return controls;
}

const SettingControl* find_setting_control(const std::string& key) {
  for (const auto& c : setting_controls()) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

std::string setting_value_text(int raw, int scale) {
  if (scale == 1) return std::to_string(raw);
  const int whole = raw / scale;
  // The sign is taken off before the remainder and put back by hand when the whole part is 0,
  // which would lose it: raw -5 at scale 10 gives "-0.5", raw -215 gives "-21.5". The fraction is
  // not padded, which suits a scale of 10.
  const int fraction = (raw < 0 ? -raw : raw) % scale;
  return (raw < 0 && whole == 0 ? "-" : "") + std::to_string(whole) + "." +
         std::to_string(fraction);
}

// Works in whole numbers, so no rounding creeps in: "21.5" at scale 10 is 21 * 10 + 5 * 1 = 215. A
// leading plus, spaces and exponents are refused.
int raw_setting_value(const std::string& text, int scale) {
  const std::string refusal = "\"" + text + "\" is not a number";
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  long long value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, ++digits) {
    value = value * 10 + (text[i] - '0');
    // Checked at each digit, so a long text cannot overflow value, and the scaled result still
    // fits an int.
    if (value > 1000000) throw std::invalid_argument(refusal + " within reach");
  }
  if (digits == 0) throw std::invalid_argument(refusal);
  value *= scale;
  if (i < text.size() && text[i] == '.') {
    std::size_t places = 0;
    int weight = scale;
    for (++i; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
      ++places;
      weight /= 10;
      const int digit = text[i] - '0';
      // Digits past the scale's last place must be zero: at scale 10 "21.50" passes as 215, while
      // "21.55" is refused.
      if (weight == 0 && digit != 0) {
        throw std::invalid_argument("\"" + text + "\" lies between two steps of " +
                                    setting_value_text(1, scale));
      }
      value += digit * weight;
    }
    // A point needs a digit after it, so "21." is refused.
    if (places == 0) throw std::invalid_argument(refusal);
  }
  if (i != text.size()) throw std::invalid_argument(refusal);
  return static_cast<int>(negative ? -value : value);
}

drelk_mqtt::ControlRequest setting_request(const SettingControl& control,
                                           const std::string& payload, bool bare_ids) {
  if (control.kind == SettingKind::number) {
    const int raw = raw_setting_value(payload, control.scale);
    const SettingRow& row = *control.setting;
    // The range is compared in raw units but told in shown ones: with 50 to 350 at scale 10,
    // "35.1" becomes 351 and is refused as not from 5.0 to 35.0.
    if (raw < row.low || raw > row.high) {
      throw std::invalid_argument(payload + " is not from " +
                                  setting_value_text(row.low, control.scale) + " to " +
                                  setting_value_text(row.high, control.scale));
    }
    return set_setting(row, raw);
  }
  const SettingOption& option = option_of(control, payload);
  // The setting row wins even when the chosen option also has a command. Without one, each option
  // has its command, so the pointer below is not null.
  if (control.setting != nullptr) return set_setting(*control.setting, option.value);
  return select_command(*option.command, bare_ids);
}

}  // namespace drelk_host
