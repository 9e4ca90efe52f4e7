#include "text_reading.h"

#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <limits>

namespace drelk_text {

namespace {

static_assert(std::numeric_limits<float>::is_iec559,
              "narrowing a double beyond float range must give an infinity");

// The host may switch the process to a locale whose decimal point is a
// comma; settings texts are always written with '.', so they are read in
// the C locale whatever the process uses. Owned for the library's life.
class CLocale {
 public:
  CLocale() : loc_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {}
  ~CLocale() {
    if (loc_) freelocale(loc_);
  }
  CLocale(const CLocale&) = delete;
  CLocale& operator=(const CLocale&) = delete;
  locale_t get() const { return loc_; }

 private:
  locale_t loc_;  // null when it could not be made: strtod is used then
};

locale_t c_locale() {
  static const CLocale loc;
  return loc.get();
}

}  // namespace

std::string text_of(const Json::Value& value) {
  return value.asString();
}

int32_t read_int(const std::string& text) {
  // strtoll so that the 32-bit limits apply alike where long has 32 bits
  // (the target) and where it has 64.
  const long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

float read_float(const std::string& text) {
  const locale_t loc = c_locale();
  const double v = loc ? strtod_l(text.c_str(), nullptr, loc) : std::strtod(text.c_str(), nullptr);
  return static_cast<float>(v);
}

}  // namespace drelk_text
