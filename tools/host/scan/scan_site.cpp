#include "scan_site.h"

#include <algorithm>

namespace drelk_host {

namespace {

constexpr int kUnits = 15;   // units in the controller's register map
constexpr int kMeters = 10;  // meters in it

Json::Value line_json(const ScannedLine& line, const Found& first) {
  Json::Value v(Json::objectValue);
  // No framing means the controller was reached over TCP, where the address alone describes the
  // line.
  if (!first.framing) {
    v["tcp"] = line.tcp;
    return v;
  }
  v["serial"] = line.serial;
  v["baud"] = first.framing->baud;
  v["parity"] = std::string(1, first.framing->parity);
  v["data_bits"] = first.framing->data_bits;
  v["stop_bits"] = first.framing->stop_bits;
  v["slave"] = first.slave;
  return v;
}

Json::Value device_json(unsigned data_id, int slave, int unit, int meter) {
  Json::Value app(Json::objectValue);
  app["index"] = unit;
  app["meter"] = meter;
  app["b_mode"] = kScanSiteMode;
  Json::Value d(Json::objectValue);
  d["data_id"] = data_id;
  d["slave"] = slave;
  d["settings"]["appSetting"] = app;
  d["cache"] = "cache-" + std::to_string(data_id) + ".bin";
  d["history"] = "history-" + std::to_string(data_id) + ".bin";
  return d;
}

// The silence after a reply the line keeps: the longest any controller
// written needs, as each hears what follows another's reply too.
int line_turnaround(const std::vector<Found>& written) {
  int most = 0;
  for (const auto& f : written) most = std::max(most, f.turnaround_ms.value_or(0));
  return most;
}

}  // namespace

int meter_of_unit(int unit, int meter_count) {
  // Clamping to at least 1 avoids a modulo by zero when no meters are counted. With 2 meters,
  // units 1, 2, 3 take meters 1, 2, 1.
  const int meters = std::clamp(meter_count, 1, kMeters);
  return (unit - 1) % meters + 1;
}

ScanSite scan_site(const ScannedLine& line, const std::vector<Found>& found,
                   const std::string& name) {
  std::vector<Found> sorted = found;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Found& a, const Found& b) { return a.slave < b.slave; });
  ScanSite site;
  site.doc = Json::Value(Json::objectValue);
  if (found.empty()) return site;
  const Found& first = found.front();
  site.doc["name"] = name;
  site.doc["comment"] = std::string("written by drelk-host --scan; b_mode ") +
                        std::to_string(kScanSiteMode) + ": " + kScanSiteModeNote;
  site.doc["line"] = line_json(line, first);
  site.doc["interval_s"] = 1;
  site.doc["pause_scope"] = "device";
  Json::Value devices(Json::arrayValue);
  std::vector<Found> written;
  unsigned data_id = 1;
  for (const auto& f : sorted) {
    if (!(f.framing == first.framing)) {
      site.left_out.push_back(f);
      continue;
    }
    written.push_back(f);
    const int units = std::min(f.unit_count, kUnits);
    for (int unit = 1; unit <= units; ++unit) {
      devices.append(device_json(data_id++, f.slave, unit, meter_of_unit(unit, f.meter_count)));
    }
  }
  site.doc["devices"] = devices;
  if (first.framing) site.doc["line"]["turnaround_ms"] = line_turnaround(written);
  return site;
}

}  // namespace drelk_host
