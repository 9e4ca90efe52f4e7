// The last hour of one device's numeric values, in memory: a ring of fixed
// slots made when the device joins, so a round only overwrites a slot and
// nothing is allocated while the host runs. A slot holds the last round
// that ended in its ten seconds, so a fast interval keeps the same memory
// as a slow one.
#pragma once

#include <json/value.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "member_glossary.h"
#include "routes.h"

namespace drelk_http {

// How many value members are numbers: the ones a history keeps.
constexpr std::size_t numeric_member_count() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < drelk_glossary::kValueMemberCount; ++i) {
    n += drelk_glossary::is_number(drelk_glossary::value_member(i).rule) ? 1 : 0;
  }
  return n;
}
inline constexpr std::size_t kHistoryMemberCount = numeric_member_count();

// The value members a history keeps (indexes of kMemberGlosses), in
// writing order.
constexpr std::array<std::size_t, kHistoryMemberCount> history_members() {
  std::array<std::size_t, kHistoryMemberCount> members{};
  std::size_t n = 0;
  for (std::size_t i = 0; i < drelk_glossary::kValueMemberCount; ++i) {
    if (drelk_glossary::is_number(drelk_glossary::value_member(i).rule)) members[n++] = i;
  }
  return members;
}

using HistoryValues = std::array<float, kHistoryMemberCount>;

// The history members of a snapshot document.
HistoryValues history_values(const Json::Value& document);

struct Sample {
  std::int64_t time = 0;  // unix seconds of the round's end
  HistoryValues values{};
};

class HistoryRing {
 public:
  static constexpr std::int64_t kSlotSeconds = 10;
  static constexpr std::size_t kSlots = kHistoryMinutes * 60 / kSlotSeconds;

  HistoryRing();

  // A round's values: the newest slot when it falls in the same ten
  // seconds, else the next one, the oldest giving way once all are used.
  void add(std::int64_t time, const HistoryValues& values);
  // Samples from `from` (unix seconds) on, oldest first.
  std::vector<Sample> since(std::int64_t from) const;
  std::size_t size() const { return size_; }
  // The slots' storage, for the check that it never moves.
  const Sample* storage() const { return slots_->data(); }

 private:
  std::unique_ptr<std::array<Sample, kSlots>> slots_;  // made once
  std::size_t next_ = 0;                               // slot the next new sample takes
  std::size_t size_ = 0;                               // slots in use
};

}  // namespace drelk_http
