// Point queries: this device offers no single variables, so every query
// throws, and the text tells the host whether data exist and are fresh.
#include <atomic>
#include <cstdint>
#include <stdexcept>

#include "drelk.h"
#include "local_time.h"

namespace {

// Longest age in microseconds that still counts as fresh: with whole-second
// clocks, 60 s old is fresh and 61 s is not.
constexpr int64_t kFreshMicros = 60'999'999;

// The query reads the round time without a lock on every target.
static_assert(std::atomic<int64_t>::is_always_lock_free, "round time mirror must be lock-free");

}  // namespace

std::string drelk::Get_Value(unsigned, const std::string&) const {
  if (!dataReady_) throw std::out_of_range("数据未就绪");
  const int64_t now = drelk_time::to_micros(drelk_time::local_now(system()));
  const int64_t last = lastRoundMicros_;
  // Ready but never stamped: every round so far failed at the clock.
  if (last == drelk_time::kNoTime) throw std::out_of_range("数据已超时");
  // A clock set back (negative age) counts as fresh.
  if (now - last > kFreshMicros) throw std::out_of_range("数据已超时");
  throw std::out_of_range("不支持变量");
}
