#include "snapshot.h"

#include <json/writer.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <sstream>

#include "drelk.h"
#include "snapshot_tables.h"

namespace drelk_snapshot {

namespace {

using drelk_record::u16_at;
using drelk_signals::Member;
using drelk_signals::Rule;

bool bit_set(const drelk_Data_t& r, std::size_t offset, unsigned bit) {
  return (u16_at(r, offset) >> bit & 1u) != 0;
}

// Tenths are divided in single precision and only then widened: 253 gives
// 25.299999237060547, not 25.3.
double tenths(uint16_t raw) {
  return static_cast<double>(static_cast<float>(raw) / 10.0f);
}

// Whole units plus the tenths word's whole units; the sum wraps at 32 bits.
int32_t run_time(uint16_t low, uint16_t high, uint16_t fraction) {
  const uint32_t sum = uint32_t{low} + 65536u * high + fraction / 10u;
  return static_cast<int32_t>(sum);
}

// Two words, high first, read as one signed value in hundredths.
int32_t meter_value(uint16_t high, uint16_t low) {
  const auto raw = static_cast<int32_t>(uint32_t{high} << 16 | low);
  return raw / 100;  // truncates toward zero
}

std::string stamp_text(const drelk_Data_t& r) {
  return std::to_string(r.stamp_year) + '-' + std::to_string(r.stamp_month) + '-' +
         std::to_string(r.stamp_day) + ' ' + std::to_string(r.stamp_hour) + ':' +
         std::to_string(r.stamp_minute) + ':' + std::to_string(r.stamp_second);
}

Json::Value integer(int32_t v) {
  return Json::Value(static_cast<Json::Int>(v));
}

Json::Value value_of(const Member& m, const drelk_Data_t& r) {
  switch (m.rule) {
    case Rule::RawInteger:
      return integer(u16_at(r, m.offset));
    case Rule::RawReal:
      return Json::Value(static_cast<double>(u16_at(r, m.offset)));
    case Rule::Tenths:
      return Json::Value(tenths(u16_at(r, m.offset)));
    case Rule::Flag:
      return integer(bit_set(r, m.offset, m.bit) ? 1 : 0);
    case Rule::Text:
      return Json::Value(drelk_signals::text_for(*m.table, u16_at(r, m.offset)));
    case Rule::Fault:
      return Json::Value(bit_set(r, m.offset, m.bit) ? drelk_signals::kFaultText
                                                     : drelk_signals::kNormalText);
    case Rule::RunTime:
      return integer(run_time(u16_at(r, m.offset), u16_at(r, m.second), u16_at(r, m.fraction)));
    case Rule::Meter:
      return integer(meter_value(u16_at(r, m.offset), u16_at(r, m.second)));
    case Rule::Stamp:
      return Json::Value(stamp_text(r));
    case Rule::Alarms:
      break;  // a run of members, assigned by the caller
  }
  return Json::Value();
}

void assign_alarms(Json::Value& document, const Member& run, const drelk_Data_t& r) {
  Json::Value& alerts = document[drelk_signals::kAlertArray];
  for (std::size_t i = 0; i < run.alarm_count; ++i) {
    const drelk_signals::AlarmBit& a = drelk_signals::kAlarms[run.first_alarm + i];
    const bool set = bit_set(r, a.offset, a.bit);
    document[a.name] = set ? drelk_signals::kAlarmText : drelk_signals::kNormalText;
    alerts[a.name] = set;
  }
}

}  // namespace

void assign_members(Json::Value& document, const drelk_Data_t& record) {
  for (const Member& m : drelk_signals::kMembers) {
    if (m.rule == Rule::Alarms) {
      assign_alarms(document, m, record);
    } else {
      document[m.name] = value_of(m, record);
    }
  }
}

std::string compact_text(const Json::Value& document) {
  // A stream writer keeps state while it writes: the one writer, built once,
  // is used under its own lock (each device serialises under its own mutex).
  static std::mutex mutex;
  static const std::unique_ptr<Json::StreamWriter> writer = [] {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    builder["emitUTF8"] = true;
    return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
  }();
  std::ostringstream out;
  {
    std::lock_guard<std::mutex> lock(mutex);
    writer->write(document, &out);
  }
  out << '\n';
  return out.str();
}

}  // namespace drelk_snapshot

void drelk::GenJsonData() {
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  if (completedTime_ == snapshotTime_) return;  // already shows that round, or none yet
  drelk_snapshot::assign_members(jsonSnapshot_, completedRecord_);
  // Marked only once every member is written, so a rebuild that failed part
  // way is done again by the next call.
  snapshotTime_ = completedTime_;
}
