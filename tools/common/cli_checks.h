// Checks of command-line values shared by both programs: each refusal is
// one line naming the option and the range.
#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>

#include "message_text.h"

namespace drelk_common {

// `text` as a value of the unsigned type T: decimal digits only, at most
// T's largest. A sign, a fraction or more than T holds is none: a plain
// conversion would take "-1" as the largest value, or wrap past it.
template <typename T>
std::optional<T> unsigned_number(const std::string& text) {
  static_assert(std::is_integral_v<T> && std::is_unsigned_v<T>);
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A number from `low` to `high`, "a share from 0 to 1" in messages as
// `range`; not a number (NaN), an infinity or a fraction where a whole
// number is wanted is refused, and for an unsigned option anything but
// digits.
template <typename T>
CLI::Validator within(T low, T high, const std::string& range) {
  return CLI::Validator(
      [low, high, range](std::string& text) {
        T value{};
        if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T>) {
          const auto number = unsigned_number<T>(text);
          if (!number) return shown(text) + " is not " + range;
          value = *number;
        } else if (!CLI::detail::lexical_cast(text, value)) {
          return shown(text) + " is not " + range;
        }
        if constexpr (std::is_floating_point_v<T>) {
          if (!std::isfinite(value)) return shown(text) + " is not " + range;
        }
        if (value < low || value > high) return shown(text) + " is not " + range;
        return std::string();
      },
      range);
}

// Every value an unsigned option of type T holds, as digits only.
template <typename T>
CLI::Validator any_unsigned(const std::string& range) {
  return within(T{0}, std::numeric_limits<T>::max(), range);
}

// A path option's value: an empty one names no file, and would be taken
// for the option's default ("none", the standard output) without a word.
inline CLI::Validator non_empty_path() {
  return CLI::Validator(
      [](std::string& text) {
        return text.empty() ? std::string("the path is empty") : std::string();
      },
      "PATH");
}

}  // namespace drelk_common
