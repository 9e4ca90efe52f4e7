/*
 * Builds the guide's Markdown tables from the tables the program itself uses, and puts them
 * between markers in the guide's text. fill_guide_sections finds the markers and asks
 * guide_section for each name, which runs the matching function of kSections. Those functions
 * share the small text helpers above them. One index, counted by a loop or returned by member_of,
 * serves both kMemberGlosses and value_member, so the two must keep the same order.
 */
#include "guide_tables.h"

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <stdexcept>

#include "control_members.h"
#include "control_tables.h"
#include "health_options.h"
#include "member_glossary.h"
#include "record_view.h"
#include "setting_controls.h"

namespace drelk_host {

namespace {

using drelk_glossary::kMemberGlosses;
using drelk_glossary::kValueMemberCount;
using drelk_glossary::MemberGloss;
using drelk_glossary::Rule;
using drelk_glossary::ValueMember;

using drelk_control_members::member_of;

// ---- text pieces

// Words whose bits are published, by their record offset.
struct FlagWord {
  std::size_t offset;
  const char* field;
};
// bit_of finds a member's word here by its offset in the record, so a bit member in another word
// needs a line here first; without it the guide is not made.
constexpr FlagWord kFlagWords[] = {
    {offsetof(drelk_Data_t, enable_flags), "enable_flags"},
    {offsetof(drelk_Data_t, system_alarm_flags), "system_alarm_flags"},
    {offsetof(drelk_Data_t, unit_fault_flags), "unit_fault_flags"},
    {offsetof(drelk_Data_t, unit_alarm_flags), "unit_alarm_flags"},
};

std::string bit_of(const ValueMember& m) {
  for (const FlagWord& w : kFlagWords) {
    if (w.offset == m.offset) return std::string(w.field) + " bit " + std::to_string(m.bit);
  }
  throw std::logic_error("a bit of a word the guide does not name");
}

// "自动 (auto)", or the text alone when it is its own English.
std::string text_and_gloss(const char* text, const char* gloss) {
  // A null gloss, or one equal to the text, adds nothing, so no text is repeated in brackets.
  std::string s = text;
  if (gloss != nullptr && s != gloss) s += std::string(" (") + gloss + ")";
  return s;
}

// "0 自动 (auto), 1 夏季 (summer), ..."; `invalid` adds what other codes read.
std::string codes_of(const ValueMember& m, bool invalid) {
  // A text's position in its table is its code, and its gloss is read at the same position, so
  // both arrays need the same order and length.
  const drelk_glossary::TableGloss* g = drelk_glossary::table_gloss(*m.table);
  std::string s;
  for (std::size_t i = 0; i < m.table->size; ++i) {
    if (!s.empty()) s += ", ";
    s += std::to_string(i) + " " + text_and_gloss(m.table->texts[i], g->glosses[i]);
  }
  if (invalid) {
    s += "; other " + text_and_gloss(drelk_signals::kInvalidText, drelk_glossary::kInvalidGloss);
  }
  return s;
}

// Short tables are listed in the members' table, long ones after it.
bool listed_inline(const ValueMember& m) {
  // values_of and texts_section both ask here, so a table left out of the members' rows is listed
  // in the other section: six texts stay inline, seven do not.
  return m.table->size <= 6;
}

// One wording for each rule, to go into a table cell. A new Rule needs a case here: the empty
// string at the end would leave its cell blank.
std::string values_of(const ValueMember& m) {
  switch (m.rule) {
    case Rule::Flag:
      return "1 when " + bit_of(m) + " is set, else 0";
    case Rule::RawInteger:
    case Rule::RawReal:
      return "register value";
    case Rule::Tenths:
      return "register ÷ 10";
    case Rule::SignedTenths:
      // 0xFFF6 is 65526; as a signed 16-bit number that is 65526 - 65536 = -10, and a tenth of it
      // is -1.0.
      return "signed register ÷ 10 (0xFFF6 is -1.0)";
    case Rule::Text:
      return listed_inline(m)
                 ? codes_of(m, true)
                 : "code 0 to " + std::to_string(m.table->size - 1) + ", texts below; other " +
                       text_and_gloss(drelk_signals::kInvalidText, drelk_glossary::kInvalidGloss);
    case Rule::Fault:
      return text_and_gloss(drelk_signals::kFaultText, drelk_glossary::kFaultGloss) + " when " +
             bit_of(m) + " is set, else " +
             text_and_gloss(drelk_signals::kNormalText, drelk_glossary::kNormalGloss);
    case Rule::Alarms:
      return text_and_gloss(drelk_signals::kAlarmText, drelk_glossary::kAlarmGloss) + " when " +
             bit_of(m) + " is set, else " +
             text_and_gloss(drelk_signals::kNormalText, drelk_glossary::kNormalGloss);
    case Rule::RunTime:
      return "low + 65536 × high + fraction ÷ 10 (whole units)";
    case Rule::Meter:
      return "signed high:low ÷ 100, toward zero";
    case Rule::Stamp:
      return "the round's end, local time, y-m-d h:m:s without leading zeros";
  }
  return "";
}

std::string key_cell(const MemberGloss& g) {
  return std::string("`") + g.key + "`";
}

// ---- the sections

std::string members_section() {
  std::string s =
      "| # | Published name | English key | Unit | Decimals | Values |\n"
      "|---|---|---|---|---|---|\n";
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    const ValueMember m = drelk_glossary::value_member(i);
    const MemberGloss& g = kMemberGlosses[i];
    // Rows are numbered from 1 while the index starts at 0. Decimals are filled in only for rules
    // that give a number; the cell stays blank for the others.
    s += "| " + std::to_string(i + 1) + " | " + g.name + " | " + key_cell(g) + " | " + g.unit +
         " | " +
         (drelk_glossary::is_number(m.rule) ? std::to_string(drelk_glossary::decimals(m.rule))
                                            : "") +
         " | " + values_of(m) + " |\n";
  }
  // The glossary holds one entry past the value members, the object of alarms. It has no
  // ValueMember to ask, so its last cells are written out here.
  const MemberGloss& alerts = kMemberGlosses[kValueMemberCount];
  s += "| " + std::to_string(kValueMemberCount + 1) + " | " + alerts.name + " | " +
       key_cell(alerts) +
       " | | | an object: true or false for each alarm member, under its "
       "published name |\n";
  return s;
}

// The long text tables, one row per code.
std::string texts_section() {
  std::string s =
      "| Member | Code | Published text | English |\n"
      "|---|---|---|---|\n";
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    const ValueMember m = drelk_glossary::value_member(i);
    // Members whose texts values_of has already listed are passed over, as are those without a
    // text rule, before their table is touched.
    if (m.rule != Rule::Text || listed_inline(m)) continue;
    const drelk_glossary::TableGloss* g = drelk_glossary::table_gloss(*m.table);
    for (std::size_t code = 0; code < m.table->size; ++code) {
      s += "| " + key_cell(kMemberGlosses[i]) + " | " + std::to_string(code) + " | " +
           m.table->texts[code] + " | " + g->glosses[code] + " |\n";
    }
  }
  return s;
}

// A register with `unit` set is shown as a sum, U×256+12 when `n` is 12; any other is its bare
// number.
std::string register_text(const drelk_control::Register& reg) {
  return reg.unit ? "U×256+" + std::to_string(reg.n) : std::to_string(reg.n);
}

// The columns a control row shares: the member it sets and where.
std::string setting_cells(const drelk_control::Register& reg) {
  // Gives three cells without the outer bars; the settings and commands rows that call it add
  // those and must have these columns side by side.
  const MemberGloss& g = kMemberGlosses[member_of(reg)];
  return key_cell(g) + " | " + g.name + " | " + register_text(reg);
}

// What a code 310 value means for its setting.
std::string setting_values(const drelk_control::Register& reg) {
  const std::size_t i = member_of(reg);
  const ValueMember m = drelk_glossary::value_member(i);
  const std::string unit = kMemberGlosses[i].unit;
  // No "other" codes here: that wording tells how an unknown code is read, and this column lists
  // what may be written.
  if (m.rule == Rule::Text) return codes_of(m, false);
  // 265 is a fixed example, not taken from the row: 265 ÷ 10 is 26.5.
  if (m.rule == Rule::Tenths) return "tenths: 265 sets 26.5 " + unit;
  if (m.rule == Rule::SignedTenths)
    return "signed tenths: 265 sets 26.5 " + unit + ", -50 sets -5.0 " + unit;
  return unit.empty() ? "register value" : "in " + unit;
}

std::string settings_section() {
  std::string s =
      "| Signal ID | Sets | Published name | Register | SetValue |\n"
      "|---|---|---|---|---|\n";
  for (const auto& row : drelk_control::kSettings) {
    s += std::string("| ") + row.id + " | " + setting_cells(row.reg) + " | " +
         setting_values(row.reg) + " |\n";
  }
  return s;
}

std::string commands_section() {
  std::string s =
      "| Signal ID | Sets | Published name | Register | Value written |\n"
      "|---|---|---|---|---|\n";
  for (const auto& row : drelk_control::kCommands) {
    const ValueMember m = drelk_glossary::value_member(member_of(row.reg));
    // The value written is looked up as a code in the text table of the member it sets, so a
    // command's register must belong to a member that has such a table.
    const char* text = drelk_signals::text_for(*m.table, row.value);
    s += std::string("| ") + row.id + " | " + setting_cells(row.reg) + " | " +
         std::to_string(row.value) + " " +
         text_and_gloss(text, drelk_glossary::text_gloss(m, text)) + " |\n";
  }
  return s;
}

std::string alarms_section() {
  std::string s =
      "| Row | Alarm ID in mode 2 | Published name | English key | Active when |\n"
      "|---|---|---|---|---|\n";
  for (const FaultAlarmRow& row : fault_alarm_rows()) {
    s += "| " + std::to_string(row.row) + " | " + row.id + " | " + row.name + " | ";
    // Row 1 has no entry in kAlarms. It is finished here, and must be, since the index below would
    // go under zero.
    if (row.row == 1) {
      s += "(offline; no member) | `run_state` is 0 (mode 2 only) |\n";
      continue;
    }
    // Row 2 is the first alarm bit, kAlarms[0]; fault_alarm_rows numbers them the same way, and
    // the two must change together.
    const drelk_signals::AlarmBit& a = drelk_signals::kAlarms[row.row - 2];
    for (std::size_t i = 0; i < kValueMemberCount; ++i) {
      // Alarm and member are matched by published name. The last two cells and the line's end are
      // written only on a match, so each alarm's name must be that of exactly one value member.
      if (!drelk_glossary::same_text(kMemberGlosses[i].name, a.name)) continue;
      s += key_cell(kMemberGlosses[i]) + " | " + bit_of(drelk_glossary::value_member(i)) +
           " is set |\n";
    }
  }
  return s;
}

std::string health_section() {
  const auto number = [](double v) {
    char text[32];
    // %g drops trailing zeros, so 30.0 prints as 30 and 0.50 as 0.5. It keeps six significant
    // digits: 1234567 would print as 1.23457e+06.
    std::snprintf(text, sizeof text, "%g", v);
    return std::string(text);
  };
  const HealthOptions defaults;
  std::string s =
      "| Member | Option | Range | Default |\n"
      "|---|---|---|---|\n";
  for (const HealthSetting& h : kHealthSettings) {
    // The default is read through the row's member pointer from a HealthOptions just built, so the
    // guide follows a changed default by itself.
    s += std::string("| `") + h.member + "` | `" + h.option + "` | " + number(h.low) + " to " +
         number(h.high) + " | " + number(defaults.*h.field) + " |\n";
  }
  return s;
}

// The members each line of --print summary shows.
template <std::size_t N>
std::string summary_row(const char* line, const char* const (&keys)[N]) {
  // The array comes by reference, so its length N is known to the compiler and the key list needs
  // no end mark.
  std::string row = std::string("| ") + line + " | ";
  for (std::size_t i = 0; i < N; ++i) row += std::string(i ? ", `" : "`") + keys[i] + "`";
  return row + " |\n";
}

std::string summary_section() {
  return "| Line | Members |\n"
         "|---|---|\n" +
         summary_row("the device's", kSummaryUnitKeys) +
         summary_row("the controller's", kSummaryControllerKeys);
}

std::string entity_takes(const SettingControl& c) {
  if (c.kind == SettingKind::number) {
    std::string s = setting_value_text(c.setting->low, c.scale) + " to " +
                    setting_value_text(c.setting->high, c.scale);
    if (!c.unit.empty()) s += " " + c.unit;
    // The step is one raw unit put through the same conversion as the bounds. At scale 1 raw and
    // shown values agree, and the step is left unsaid.
    if (c.scale != 1) s += " in steps of " + setting_value_text(1, c.scale);
    return s;
  }
  if (c.kind == SettingKind::on_off) return "`ON` / `OFF`";
  std::string s;
  for (const auto& o : c.options) s += (s.empty() ? "" : ", ") + o.text;
  return s;
}

// What each option writes: "OFF 0, ON 1", "auto 140800280010, ...".
std::string option_writes(const SettingControl& c, bool ids) {
  std::string s;
  for (std::size_t i = 0; i < c.options.size(); ++i) {
    const SettingOption& o = c.options[i];
    const std::string name =
        c.kind == SettingKind::on_off ? (i == 0 ? kSwitchOff : kSwitchOn) : o.text;
    // With `ids` set each option must have a command, whose signal ID is printed; otherwise the
    // option's own value is.
    s += (s.empty() ? "" : ", ") + name + " " + (ids ? o.command->id : std::to_string(o.value));
  }
  return s;
}

std::string entity_writes(const SettingControl& c) {
  // A control without a setting acts through commands, one signal ID for each option. With a
  // setting there is a single ID, and the options differ in the value sent; a number sends what
  // was entered, so it has no list.
  if (c.setting == nullptr) return "320: " + option_writes(c, true);
  const std::string s = "310 " + std::string(c.setting->id);
  return c.kind == SettingKind::number ? s : s + ": " + option_writes(c, false);
}

std::string entities_section() {
  // Indexed by the numeric value of SettingKind, so the order here must follow its enumerators.
  static const char* const kComponents[] = {"number (box)", "select", "switch"};
  std::string s =
      "| Key | Entity | Device | Takes | Writes (code, signal ID) |\n"
      "|---|---|---|---|---|\n";
  for (const SettingControl& c : setting_controls()) {
    s += "| `" + c.key + "` | " + kComponents[static_cast<int>(c.kind)] + " | " +
         (c.controller ? "controller" : "unit") + " | " + entity_takes(c) + " | " +
         entity_writes(c) + " |\n";
  }
  return s;
}

struct Section {
  const char* name;
  std::string (*make)();
};
// A section is added by one line here: lookup, the list of names and the guide's markers all go by
// this table. The name must match the one in the markers exactly.
constexpr Section kSections[] = {
    {"members", members_section},   {"texts", texts_section},       {"settings", settings_section},
    {"commands", commands_section}, {"alarms", alarms_section},     {"health", health_section},
    {"summary", summary_section},   {"entities", entities_section},
};

}  // namespace

std::vector<FaultAlarmRow> fault_alarm_rows() {
  std::vector<FaultAlarmRow> rows;
  // Row 1 is the unit reporting run state 0; the others are the alarm bits.
  const std::size_t count = 1 + std::size(drelk_signals::kAlarms);
  for (std::size_t row = 1; row <= count; ++row) {
    char id[32];
    // The row number is padded to three digits: row 1 gives 12080027001 and row 12 gives
    // 12080027012.
    std::snprintf(id, sizeof id, "12080027%03zu", row);
    rows.push_back(
        {row, id,
         row == 1 ? drelk_signals::kRunStateTexts[0] : drelk_signals::kAlarms[row - 2].name});
  }
  return rows;
}

std::string guide_section(const std::string& name) {
  for (const Section& section : kSections) {
    if (name == section.name) return section.make();
  }
  throw std::invalid_argument("no guide section " + name);
}

std::vector<std::string> guide_section_names() {
  std::vector<std::string> names;
  for (const Section& section : kSections) names.emplace_back(section.name);
  return names;
}

// Copies the guide and replaces what stands between a begin marker and the end marker of the same
// name. Both markers are copied too, so the result can be filled again. A begin marker that is not
// closed, an end marker that is missing or a name that is unknown throws, and no partly filled
// text is returned.
std::string fill_guide_sections(const std::string& guide) {
  static const std::string kBegin = "<!-- generated: ";
  // The newline belongs to the marker, so a marker must end its line and the table starts on the
  // next one.
  static const std::string kClose = " -->\n";
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t begin = guide.find(kBegin, at);
    if (begin == std::string::npos) return out + guide.substr(at);
    const std::size_t name_at = begin + kBegin.size();
    const std::size_t close = guide.find(kClose, name_at);
    if (close == std::string::npos) throw std::invalid_argument("unclosed guide marker");
    const std::string name = guide.substr(name_at, close - name_at);
    const std::string end_marker = "<!-- end: " + name + kClose;
    // Searched for only after the begin marker closes, and by full name, so the end of another
    // section is not taken for this one's.
    const std::size_t end = guide.find(end_marker, close);
    if (end == std::string::npos) throw std::invalid_argument("no end marker for " + name);
    // Three parts go out: the text since the last section with the begin marker, the new table,
    // and the end marker. The old table, from the begin marker's end to `end`, is not copied.
    out += guide.substr(at, close + kClose.size() - at) + guide_section(name) + end_marker;
    at = end + end_marker.size();
  }
}

}  // namespace drelk_host
