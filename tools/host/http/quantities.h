// The record's physical values as Prometheus wants them: one family per
// quantity, named for it and its base unit (the naming guide: one unit per
// metric, base units), each member a series labelled with its English key.
// The members and their units come from the member glossary; a unit this
// table does not know fails the build.
#pragma once

#include <cstddef>
#include <cstring>

#include "history.h"
#include "member_glossary.h"

namespace drelk_http {

struct Quantity {
  const char* unit;    // the glossary's unit of a member
  const char* family;  // the metric family, named for the quantity and the base unit
  double factor;       // from the glossary's unit to the base unit
  int decimals_added;  // decimals the factor adds to a reading's (1000: -3, 0.01: 2)
  const char* help;
};

inline constexpr char kDurationHelp[] =
    "Run times, durations and intervals of the record, in seconds.";

// Humidity as a ratio of 0 to 1, the guide's base unit for a percentage;
// PM2.5 in grams per cubic meter (35 µg/m³ is 3.5e-05), run times and
// durations in seconds, power in watts.
inline constexpr Quantity kQuantities[] = {
    {"°C", "drelk_temperature_celsius", 1, 0, "Temperatures of the record, in degrees Celsius."},
    {"%RH", "drelk_relative_humidity_ratio", 0.01, 2,
     "Relative humidities of the record, as a ratio of 0 to 1."},
    {"µg/m³", "drelk_pm25_grams_per_cubic_meter", 1e-6, 6,
     "PM2.5 mass concentrations of the record, in grams per cubic meter."},
    {"kW", "drelk_power_watts", 1000, -3, "Active power of the record's meter, in watts."},
    {"A", "drelk_current_amperes", 1, 0, "Phase currents of the record's meter, in amperes."},
    {"h", "drelk_duration_seconds", 3600, 0, kDurationHelp},
    {"min", "drelk_duration_seconds", 60, 0, kDurationHelp},
};

inline constexpr std::size_t kQuantityCount = sizeof kQuantities / sizeof kQuantities[0];

// Where a unit's row stands in kQuantities; kQuantityCount for none.
constexpr std::size_t quantity_index(const char* unit) {
  std::size_t i = 0;
  while (i < kQuantityCount && !drelk_glossary::same_text(kQuantities[i].unit, unit)) ++i;
  return i;
}

// Every unit of a number the history keeps has its quantity.
constexpr bool every_unit_has_a_quantity() {
  for (const std::size_t i : history_members()) {
    const char* unit = drelk_glossary::kMemberGlosses[i].unit;
    if (unit[0] != '\0' && quantity_index(unit) == kQuantityCount) return false;
  }
  return true;
}
static_assert(every_unit_has_a_quantity(), "a member's unit has no metric family");

// A reading in its quantity's base unit, rounded to the decimals the
// reading had once the unit changes: 65.5 %RH is 0.655, 1.5 kW 1500.
double base_value(float reading, const Quantity& quantity);

}  // namespace drelk_http
