// The messages waiting for the broker. Bounded: past the bound the oldest
// message of the least important kind goes first, so that a long outage
// costs round states before reports and reports before alarms.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

#include "message.h"

namespace drelk_mqtt {

// In the order they are given up when the queue is full.
enum class Kind : std::uint8_t { state, report, result, alarm };
constexpr std::size_t kKinds = 4;

const char* kind_name(Kind kind);

using KindCounts = std::array<std::size_t, kKinds>;

// The kind that loses a message when one of kind `incoming` arrives at a
// full queue holding `queued` messages of each kind: the least important
// kind present, the newcomer included. When that kind has none queued,
// the newcomer itself is the one dropped.
Kind kind_to_drop(const KindCounts& queued, Kind incoming);

constexpr std::size_t kDefaultQueueLimit = 1000;

class OutQueue {
 public:
  explicit OutQueue(std::size_t limit = kDefaultQueueLimit) : limit_(limit) {}

  // Queues a message; a full queue first drops one (kind_to_drop).
  void push(Kind kind, Message message);
  // Takes the oldest message of any kind.
  std::optional<Message> pop();

  std::size_t size() const { return size_; }
  std::size_t limit() const { return limit_; }
  // Messages dropped so far, by kind.
  const std::array<std::uint64_t, kKinds>& dropped() const { return dropped_; }

 private:
  struct Entry {
    std::uint64_t order;  // queueing order across the kinds
    Message message;
  };
  KindCounts counts() const;

  std::size_t limit_;                            // most messages held
  std::array<std::deque<Entry>, kKinds> lanes_;  // one per kind, oldest first
  std::size_t size_ = 0;                         // held in all lanes
  std::uint64_t next_ = 0;                       // order of the next push
  std::array<std::uint64_t, kKinds> dropped_{};  // dropped by kind
};

}  // namespace drelk_mqtt
