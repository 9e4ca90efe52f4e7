/*
 * Picks the numeric members out of a snapshot document and keeps them in a fixed ring, one sample
 * per ten-second slot.
 */
#include "history.h"

namespace drelk_http {

HistoryValues history_values(const Json::Value& document) {
  static constexpr auto kMembers = history_members();
  HistoryValues values{};
  for (std::size_t i = 0; i < kHistoryMemberCount; ++i) {
    const Json::Value& v = document[drelk_glossary::kMemberGlosses[kMembers[i]].name];
    values[i] = v.isNumeric() ? v.asFloat() : 0.0f;
  }
  return values;
}

HistoryRing::HistoryRing() : slots_(std::make_unique<std::array<Sample, kSlots>>()) {}

void HistoryRing::add(std::int64_t time, const HistoryValues& values) {
  auto& slots = *slots_;
  if (size_ > 0) {
    // Adding kSlots before subtracting 1 keeps the unsigned index from wrapping: with next_ at 0
    // the newest slot is kSlots - 1.
    Sample& newest = slots[(next_ + kSlots - 1) % kSlots];
    if (newest.time / kSlotSeconds == time / kSlotSeconds) {
      newest = {time, values};
      return;
    }
  }
  slots[next_] = {time, values};
  next_ = (next_ + 1) % kSlots;
  if (size_ < kSlots) ++size_;
}

std::vector<Sample> HistoryRing::since(std::int64_t from) const {
  std::vector<Sample> out;
  // 0 until the ring fills; once full it equals next_, the slot written longest ago.
  const std::size_t oldest = (next_ + kSlots - size_) % kSlots;
  for (std::size_t i = 0; i < size_; ++i) {
    const Sample& s = (*slots_)[(oldest + i) % kSlots];
    if (s.time >= from) out.push_back(s);
  }
  return out;
}

}  // namespace drelk_http
