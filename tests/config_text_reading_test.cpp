#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "text_reading.h"

namespace {

using drelk_text::present;
using drelk_text::read_float;
using drelk_text::read_int;
using drelk_text::text_of;

// The text form: a string's characters, a number's decimal text.
TEST(TextReading, TextFormOfValues) {
  struct Case {
    Json::Value value;
    std::string text;
  } cases[] = {
      {Json::Value("07"), "07"},   {Json::Value(7), "7"},
      {Json::Value(-2), "-2"},     {Json::Value(Json::UInt64(4294967296ull)), "4294967296"},
      {Json::Value(true), "true"}, {Json::Value(), ""},
      {Json::Value(""), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text_of(c.value), c.text) << "case=" << c.value;
  // A real's text stops a strtol reading at the decimal point.
  EXPECT_EQ(read_int(text_of(Json::Value(2.9))), 2);
  EXPECT_FLOAT_EQ(read_float(text_of(Json::Value(35.5))), 35.5f);
}

// Arrays and objects have no text form: the JSON library's error passes.
TEST(TextReading, ContainersHaveNoTextForm) {
  EXPECT_THROW(text_of(Json::Value(Json::arrayValue)), Json::LogicError);
  EXPECT_THROW(text_of(Json::Value(Json::objectValue)), Json::LogicError);
}

// strtol base 10, saturated at the 32-bit limits (the same where long has 32
// bits and where it has 64).
TEST(TextReading, IntegerReadsLikeStrtol) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"3", 3},
      {"  +4", 4},
      {"\t-2", -2},
      {"7 abc", 7},
      {"12abc", 12},
      {"abc", 0},
      {"", 0},
      {"- 5", 0},
      {"0x10", 0},
      {"2.9", 2},
      {"1e3", 1},
      {"2147483647", 2147483647},
      {"2147483648", std::numeric_limits<int32_t>::max()},
      {"99999999999", std::numeric_limits<int32_t>::max()},
      {"-2147483648", std::numeric_limits<int32_t>::min()},
      {"-99999999999", std::numeric_limits<int32_t>::min()},
      {"99999999999999999999999", std::numeric_limits<int32_t>::max()},
  };
  for (const auto& c : cases) EXPECT_EQ(read_int(c.text), c.value) << "case=\"" << c.text << '"';
}

// strtod narrowed to float: leading number read, the rest ignored, 0 without
// a number, an infinity beyond the float range.
TEST(TextReading, NumberReadsLikeStrtod) {
  struct Case {
    const char* text;
    float value;
  } cases[] = {
      {"30.5abc", 30.5f},
      {"abc", 0.0f},
      {"", 0.0f},
      {" -1.5e2", -150.0f},
      {"35", 35.0f},
      {".25", 0.25f},
      {"0.1", 0.1f},
      {"1e300", std::numeric_limits<float>::infinity()},
      {"-1e300", -std::numeric_limits<float>::infinity()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_float(c.text), c.value) << "case=\"" << c.text << '"';
  }
  EXPECT_TRUE(std::isnan(read_float("nan")));
}

// Settings texts use '.' even when the host runs under a comma locale.
TEST(TextReading, NumberIgnoresProcessLocale) {
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  const char* comma = nullptr;
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name)) {
      comma = name;
      break;
    }
  }
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma installed";
  const double plain = std::strtod("30.5", nullptr);
  const float read = read_float("30.5");
  std::setlocale(LC_NUMERIC, old.c_str());
  SCOPED_TRACE(comma);
  EXPECT_EQ(plain, 30.0);  // the locale does change strtod
  EXPECT_EQ(read, 30.5f);
}

// Present means a member that exists and is not null; only objects have any.
TEST(TextReading, PresentMembers) {
  Json::Value o(Json::objectValue);
  o["a"] = 0;
  o["n"] = Json::Value();
  EXPECT_TRUE(present(o, "a"));
  EXPECT_FALSE(present(o, "n"));
  EXPECT_FALSE(present(o, "x"));
  EXPECT_FALSE(present(Json::Value(Json::arrayValue), "a"));
  EXPECT_FALSE(present(Json::Value("a"), "a"));
  EXPECT_FALSE(present(Json::Value(), "a"));
}

}  // namespace
