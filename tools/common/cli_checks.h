// Checks of command-line values shared by both programs: each refusal is
// one line naming the option and the range.
#pragma once

#include <CLI/CLI.hpp>
#include <cmath>
#include <string>
#include <type_traits>

namespace drelk_common {

// A number from `low` to `high`, "a share from 0 to 1" in messages as
// `range`; not a number (NaN), an infinity or a fraction where a whole
// number is wanted is refused.
template <typename T>
CLI::Validator within(T low, T high, const std::string& range) {
  return CLI::Validator(
      [low, high, range](std::string& text) {
        T value{};
        if (!CLI::detail::lexical_cast(text, value)) return text + " is not " + range;
        if constexpr (std::is_floating_point_v<T>) {
          if (!std::isfinite(value)) return text + " is not " + range;
        }
        if (value < low || value > high) return text + " is not " + range;
        return std::string();
      },
      range);
}

// A path that names a file: an empty one, which a script makes of an unset
// variable, is refused rather than read as "none".
inline CLI::Validator a_path() {
  return CLI::Validator(
      [](std::string& text) {
        return text.empty() ? std::string("an empty path names no file") : std::string();
      },
      "FILE");
}

}  // namespace drelk_common
