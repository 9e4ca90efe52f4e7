#include "snapshot.h"

#include <json/writer.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>

#include "snapshot_tables.h"

namespace drelk_snapshot {

namespace {

using drelk_record::u16_at;
using drelk_signals::Member;
using drelk_signals::Rule;

static_assert(kMemberCount == drelk_signals::value_member_count() + 1,
              "the value members and AlertArray");

bool bit_set(const drelk_Data_t& r, std::size_t offset, unsigned bit) {
  return (u16_at(r, offset) >> bit & 1u) != 0;
}

// Tenths are divided in single precision and only then widened: 253 gives
// 25.299999237060547, not 25.3.
double tenths(uint16_t raw) {
  return static_cast<double>(static_cast<float>(raw) / 10.0f);
}

// A temperature register holds a two's-complement word: 0xFFF6 is -1.0 °C,
// not 6552.6. The record keeps the word as the controller sent it.
double signed_tenths(uint16_t raw) {
  return static_cast<double>(static_cast<float>(static_cast<int16_t>(raw)) / 10.0f);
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

// y-m-d h:m:s without leading zeros, made in place: the member's own copy
// is the only block it takes.
Json::Value stamp_text(const drelk_Data_t& r) {
  char text[40];
  const int n =
      std::snprintf(text, sizeof text, "%u-%u-%u %u:%u:%u", unsigned{r.stamp_year},
                    unsigned{r.stamp_month}, unsigned{r.stamp_day}, unsigned{r.stamp_hour},
                    unsigned{r.stamp_minute}, unsigned{r.stamp_second});
  return Json::Value(text, text + n);
}

bool word_changed(const drelk_Data_t& a, const drelk_Data_t& b, std::size_t offset) {
  return u16_at(a, offset) != u16_at(b, offset);
}

bool bit_changed(const drelk_Data_t& a, const drelk_Data_t& b, std::size_t offset, unsigned bit) {
  return bit_set(a, offset, bit) != bit_set(b, offset, bit);
}

// Whether the fields a row's value is made from differ between two records.
bool source_changed(const Member& m, const drelk_Data_t& a, const drelk_Data_t& b) {
  switch (m.rule) {
    case Rule::Flag:
    case Rule::Fault:
      return bit_changed(a, b, m.offset, m.bit);
    case Rule::RunTime:
      return word_changed(a, b, m.offset) || word_changed(a, b, m.second) ||
             word_changed(a, b, m.fraction);
    case Rule::Meter:
      return word_changed(a, b, m.offset) || word_changed(a, b, m.second);
    case Rule::Stamp: {
      const auto* x = reinterpret_cast<const unsigned char*>(&a);
      const auto* y = reinterpret_cast<const unsigned char*>(&b);
      constexpr std::size_t at = drelk_record::kStampOffset;
      return std::memcmp(x + at, y + at, sizeof(drelk_Data_t) - at) != 0;
    }
    case Rule::Alarms:
      return true;  // decided per alarm
    default:
      return word_changed(a, b, m.offset);
  }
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
    case Rule::SignedTenths:
      return Json::Value(signed_tenths(u16_at(r, m.offset)));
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
      return stamp_text(r);
    case Rule::Alarms:
      break;  // a run of members, assigned by the caller
  }
  return Json::Value();
}

void assign_alarms(Json::Value& document, const Member& run, const drelk_Data_t& r,
                   const drelk_Data_t* shown) {
  Json::Value* alerts = nullptr;  // looked up with the first alarm to write
  for (std::size_t i = 0; i < run.alarm_count; ++i) {
    const drelk_signals::AlarmBit& a = drelk_signals::kAlarms[run.first_alarm + i];
    if (shown && !bit_changed(r, *shown, a.offset, a.bit)) continue;
    if (!alerts) alerts = &document[drelk_signals::kAlertArray];
    const bool set = bit_set(r, a.offset, a.bit);
    document[a.name] = set ? drelk_signals::kAlarmText : drelk_signals::kNormalText;
    (*alerts)[a.name] = set;
  }
}

}  // namespace

void assign_members(Json::Value& document, const drelk_Data_t& record, const drelk_Data_t* shown) {
  for (const Member& m : drelk_signals::kMembers) {
    if (m.rule == Rule::Alarms) {
      assign_alarms(document, m, record, shown);
    } else if (!shown || source_changed(m, record, *shown)) {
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
