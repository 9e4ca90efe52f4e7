#include "alarm_rules.h"

#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>

namespace {

using drelk_alarm::float_text;

// Numbers in alarm texts show the float's stored value with nine digits.
TEST(AlarmRules, FloatText) {
  struct Case {
    float value;
    const char* text;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {0.1f, "0.100000001"},
      {29.9f, "29.8999996"},
      {25.5f, "25.5"},
      {100.0f, "100"},
      {30.0f, "30"},
      {1e10f, "1e+10"},
      {123456789.0f, "123456792"},
      {1e9f, "1e+09"},
      {0.0001f, "9.99999975e-05"},
      {0.001f, "0.00100000005"},
      {-0.0f, "-0"},
      {0.0f, "0"},
      {-12.5f, "-12.5"},
      {6553.5f, "6553.5"},
      {inf, "infinity"},
      {-inf, "-infinity"},
      {nan, "nan"},
      {std::copysign(nan, -1.0f), "-nan"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << "case=" << c.text;
}

// Finite floats print exactly as Boost's lexical_cast prints them: a sweep
// over bit patterns of every exponent, and over the tenths the snapshot holds.
TEST(AlarmRules, FloatTextMatchesLexicalCast) {
  for (uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521) {
    const auto pattern = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    if (!std::isfinite(f)) continue;
    ASSERT_EQ(float_text(f), boost::lexical_cast<std::string>(f)) << "case=bits " << pattern;
  }
  for (int raw = 0; raw <= 65535; ++raw) {
    const float f = static_cast<float>(raw) / 10.0f;
    ASSERT_EQ(float_text(f), boost::lexical_cast<std::string>(f)) << "case=raw " << raw;
  }
}

// Fixed IDs follow the row number in three digits.
TEST(AlarmRules, FaultAlarmIds) {
  EXPECT_EQ(drelk_alarm::fault_alarm_id(1), "12080027001");
  EXPECT_EQ(drelk_alarm::fault_alarm_id(9), "12080027009");
  EXPECT_EQ(drelk_alarm::fault_alarm_id(10), "12080027010");
  EXPECT_EQ(drelk_alarm::fault_alarm_id(28), "12080027028");
}

// Hysteresis: raise at the threshold, clear at the recovery value, and a NaN
// keeps whatever state the limit had.
TEST(AlarmRules, ThresholdHysteresis) {
  struct Case {
    bool upper, raised;
    float v;
    bool expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Upper limit T = 30, R = 28; lower limit T = 10, R = 12.
  const Case cases[] = {
      {true, false, 29.99f, false}, {true, false, 30, true},    {true, false, 45, true},
      {true, false, nan, false},    {true, true, 28.01f, true}, {true, true, 28, false},
      {true, true, 5, false},       {true, true, nan, true},    {false, false, 10.01f, false},
      {false, false, 10, true},     {false, false, -5, true},   {false, false, nan, false},
      {false, true, 11.99f, true},  {false, true, 12, false},   {false, true, 40, false},
      {false, true, nan, true},
  };
  for (const auto& c : cases) {
    const float t = c.upper ? 30 : 10, r = c.upper ? 28 : 12;
    EXPECT_EQ(drelk_alarm::threshold_raised(c.raised, c.v, t, r, c.upper), c.expected)
        << "case=upper " << c.upper << " raised " << c.raised << " v " << c.v;
  }
}

// The periodic rule is due strictly after period × 60 whole seconds, at any
// clock value (single precision would blur present-day times to 128 s).
TEST(AlarmRules, PeriodDue) {
  struct Case {
    uint32_t last;
    float period;
    std::time_t now;
    bool due;
  };
  const Case cases[] = {
      {1700000000u, 1, 1700000060, false},
      {1700000000u, 1, 1700000061, true},
      {1700000037u, 1, 1700000097, false},
      {1700000037u, 1, 1700000098, true},
      {1700000000u, 5, 1700000300, false},
      {1700000000u, 5, 1700000301, true},
      {1700000000u, 0.5f, 1700000030, false},
      {1700000000u, 0.5f, 1700000031, true},
      {0u, 5, 1700000000, true},
      {1700000000u, 1, 1699999000, false},  // clock set back: not due
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drelk_alarm::period_due(c.last, c.period, c.now), c.due)
        << "case=last " << c.last << " period " << c.period << " now " << c.now;
  }
}

}  // namespace
