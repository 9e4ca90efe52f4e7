#include <algorithm>

#include "drelk.h"
#include "text_reading.h"

namespace {

// Where the unit and the meter may sit in the controller's register space.
constexpr int32_t kUnitMin = 1, kUnitMax = 15;
constexpr int32_t kMeterMin = 1, kMeterMax = 10;

// Applies one "appSetting" number when present: read like strtol, clamped.
void read_clamped(const Json::Value& app, const char* key, int32_t low, int32_t high,
                  int32_t& target) {
  if (!drelk_text::present(app, key)) return;
  target = std::clamp(drelk_text::read_int(drelk_text::text_of(app[key])), low, high);
}

}  // namespace

bool drelk::InitSetting(const Json::Value& setting) {
  record_.data_id = DataId();
  if (drelk_text::present(setting, "appSetting")) {
    const Json::Value& app = setting["appSetting"];
    read_clamped(app, "index", kUnitMin, kUnitMax, unit_index_);
    read_clamped(app, "meter", kMeterMin, kMeterMax, meter_number_);
  }
  return DrelkBase::InitSetting(setting);
}
