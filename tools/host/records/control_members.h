// Which published member each control sets: the register a row of the
// control tables writes, found among the snapshot's members by the record
// field that keeps it. For the host's outputs and guide, never the plug-in.
#pragma once

#include <cstddef>

#include "control_tables.h"
#include "drelk_data.h"
#include "member_glossary.h"

namespace drelk_control_members {

using drelk_glossary::kValueMemberCount;
using drelk_glossary::Rule;
using drelk_glossary::ValueMember;

// Where the record keeps a register that a control writes: the global block
// from offset 4, the unit block from 32 with U+33 left out.
constexpr std::size_t record_offset(const drelk_control::Register& reg) {
  if (!reg.unit) return offsetof(drelk_Data_t, enable_flags) + 2 * reg.n;
  if (reg.n <= 30) return offsetof(drelk_Data_t, run_state) + 2 * (reg.n - 16);
  if (reg.n == 32) return offsetof(drelk_Data_t, run_mode);
  return offsetof(drelk_Data_t, ac_linkage_temperature) + 2 * (reg.n - 34);
}

// The member that publishes a whole register, or kValueMemberCount.
constexpr std::size_t member_of(const drelk_control::Register& reg) {
  for (std::size_t i = 0; i < kValueMemberCount; ++i) {
    const ValueMember m = drelk_glossary::value_member(i);
    const bool whole = m.rule != Rule::Flag && m.rule != Rule::Alarms && m.rule != Rule::Fault;
    if (whole && m.offset == record_offset(reg)) return i;
  }
  return kValueMemberCount;
}

constexpr bool every_control_sets_a_member() {
  for (const auto& row : drelk_control::kSettings) {
    if (member_of(row.reg) == kValueMemberCount) return false;
  }
  for (const auto& row : drelk_control::kCommands) {
    if (member_of(row.reg) == kValueMemberCount) return false;
  }
  return true;
}

static_assert(record_offset(drelk_control::unit_register(45)) ==
                      offsetof(drelk_Data_t, manual_clean_duration) &&
                  record_offset(drelk_control::global_register(11)) ==
                      offsetof(drelk_Data_t, group_linkage_enable),
              "registers land where the record keeps them");
static_assert(every_control_sets_a_member(), "each control sets a published setting");

}  // namespace drelk_control_members
