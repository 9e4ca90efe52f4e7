#include "scan_report.h"

#include <json/value.h>
#include <json/writer.h>

#include <iomanip>
#include <sstream>

namespace drelk_host {

std::string found_json(const Found& f) {
  Json::Value v(Json::objectValue);
  v["slave"] = f.slave;
  if (f.framing) {
    v["baud"] = f.framing->baud;
    v["parity"] = std::string(1, f.framing->parity);
    v["data_bits"] = f.framing->data_bits;
    v["stop_bits"] = f.framing->stop_bits;
  }
  v["unit_count"] = f.unit_count;
  v["meter_count"] = f.meter_count;
  v["reply_ms"] = f.reply_ms;
  if (f.turnaround_ms) v["turnaround_ms"] = *f.turnaround_ms;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  // The members in the order a person reads them, not sorted by name.
  std::ostringstream out;
  out << "{";
  bool first = true;
  for (const char* name : {"slave", "baud", "parity", "data_bits", "stop_bits", "unit_count",
                           "meter_count", "reply_ms", "turnaround_ms"}) {
    if (!v.isMember(name)) continue;
    out << (first ? "" : ",") << '"' << name << "\":" << Json::writeString(builder, v[name]);
    first = false;
  }
  out << "}";
  return out.str();
}

std::string found_table(const std::vector<Found>& found) {
  std::ostringstream out;
  out << "slave  framing      units  meters  reply ms  turnaround ms\n";
  for (const auto& f : found) {
    out << std::setw(5) << f.slave << "  " << std::left << std::setw(11)
        << (f.framing ? framing_text(*f.framing) : "tcp") << std::right << "  " << std::setw(5)
        << f.unit_count << std::setw(8) << f.meter_count << std::setw(10) << f.reply_ms
        << std::setw(15) << (f.turnaround_ms ? std::to_string(*f.turnaround_ms) : "-") << "\n";
  }
  return out.str();
}

std::string progress_line(std::size_t done, std::size_t total, const std::string& probing,
                          std::size_t width) {
  // 120 of 494 at width 30 gives 3600 / 494 = 7 marks, and a total of 0 draws a full bar. `done`
  // must not exceed `total`, or the unsigned width - marks below wraps around.
  const std::size_t marks = total == 0 ? width : done * width / total;
  return "[" + std::string(marks, '#') + std::string(width - marks, '.') + "]  " +
         std::to_string(done) + "/" + std::to_string(total) + "  " + probing;
}

}  // namespace drelk_host
