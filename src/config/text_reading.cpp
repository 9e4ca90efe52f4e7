#include "text_reading.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace drelk_text {

std::string text_of(const Json::Value& value) { return value.asString(); }

int32_t read_int(const std::string& text) {
  // strtoll so that the 32-bit limits apply the same on 32- and 64-bit longs.
  errno = 0;
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

float read_float(const std::string& text) {
  return static_cast<float>(std::strtod(text.c_str(), nullptr));
}

}  // namespace drelk_text
