// The rules both programs read their command line and show values by:
// unsigned numbers that never wrap, values cut in messages.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "cli_checks.h"
#include "message_text.h"

namespace {

TEST(UnsignedNumber, DigitsOnlyUpToTheLargest) {
  struct Case {
    const char* text;
    std::optional<uint64_t> as_64;  // read as a 64-bit option
    std::optional<uint32_t> as_32;  // read as a 32-bit one
  } cases[] = {
      {"0", 0, 0u},
      {"2000", 2000, 2000u},
      {"4294967295", 4294967295u, 4294967295u},
      {"4294967296", 4294967296u, std::nullopt},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"-18446744073709549616", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"2.5", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(drelk_common::unsigned_number<uint64_t>(c.text), c.as_64);
    EXPECT_EQ(drelk_common::unsigned_number<uint32_t>(c.text), c.as_32);
  }
}

TEST(ShownValue, LongValuesAreCutWholeCharacters) {
  const std::string a64(64, 'a');
  struct Case {
    const char* name;
    std::string value;
    std::string shown;
  } cases[] = {
      {"short", "north", "north"},
      {"64 bytes", a64, a64},
      {"65 bytes", a64 + "b", a64 + "... (65 bytes)"},
      {"10 KB", std::string(10240, 'x'), std::string(64, 'x') + "... (10240 bytes)"},
      // A three-byte character across the cut goes whole or not at all.
      {"a character across the cut", std::string(63, 'a') + "\xe5\x8c\x97" + "x",
       std::string(63, 'a') + "... (67 bytes)"},
      {"a character ending at the cut", std::string(61, 'a') + "\xe5\x8c\x97" + "x",
       std::string(61, 'a') + "\xe5\x8c\x97" + "... (65 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drelk_common::shown(c.value), c.shown);
  }
}

}  // namespace
