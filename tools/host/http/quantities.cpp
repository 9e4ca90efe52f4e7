#include "quantities.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "record_view.h"

namespace drelk_http {

namespace {

// Decimals of a number's text: "25.3" 1, "35" 0, "1.5e-05" 6.
int decimals_of(const std::string& text) {
  const auto e = text.find_first_of("eE");
  const std::string mantissa = text.substr(0, e);
  const auto point = mantissa.find('.');
  const int fraction =
      point == std::string::npos ? 0 : static_cast<int>(mantissa.size() - point - 1);
  const int exponent = e == std::string::npos ? 0 : std::atoi(text.c_str() + e + 1);
  return fraction - exponent;
}

}  // namespace

double base_value(float reading, const Quantity& quantity) {
  const std::string text = drelk_host::json_number(reading);
  if (text == "null") return static_cast<double>(reading);
  const double scaled = std::strtod(text.c_str(), nullptr) * quantity.factor;
  const int decimals = std::max(0, decimals_of(text) + quantity.decimals_added);
  // The nearest double to the decimal, so its shortest text is the decimal.
  const double power = std::pow(10.0, decimals);
  return std::round(scaled * power) / power;
}

}  // namespace drelk_http
