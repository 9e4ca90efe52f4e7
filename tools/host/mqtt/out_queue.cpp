/*
 * Keeps one first-in, first-out lane per kind and numbers the messages across lanes, so that pop()
 * returns them in the order they were pushed. size_ has to change with each lane push or pop,
 * since the bound is checked against it.
 */
#include "out_queue.h"

namespace drelk_mqtt {

namespace {

std::size_t index(Kind kind) {
  return static_cast<std::size_t>(kind);
}

}  // namespace

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::state:
      return "state";
    case Kind::report:
      return "report";
    case Kind::result:
      return "result";
    case Kind::alarm:
      return "alarm";
  }
  return "?";
}

Kind kind_to_drop(const KindCounts& queued, Kind incoming) {
  for (std::size_t k = 0; k < index(incoming); ++k) {
    if (queued[k] > 0) return static_cast<Kind>(k);
  }
  return incoming;
}

KindCounts OutQueue::counts() const {
  KindCounts c{};
  for (std::size_t k = 0; k < kKinds; ++k) c[k] = lanes_[k].size();
  return c;
}

void OutQueue::push(Kind kind, Message message) {
  if (limit_ == 0) {
    ++dropped_[index(kind)];
    return;
  }
  if (size_ >= limit_) {
    // A state arriving at a queue full of states replaces the oldest one; at a queue full of
    // alarms it is dropped itself.
    const Kind victim = kind_to_drop(counts(), kind);
    ++dropped_[index(victim)];
    auto& lane = lanes_[index(victim)];
    if (lane.empty()) return;  // the newcomer is the least important
    lane.pop_front();
    --size_;
  }
  lanes_[index(kind)].push_back({next_++, std::move(message)});
  ++size_;
}

std::optional<Message> OutQueue::pop() {
  std::deque<Entry>* oldest = nullptr;
  for (auto& lane : lanes_) {
    // Each lane has its oldest message in front, so comparing the fronts is enough.
    if (!lane.empty() && (!oldest || lane.front().order < oldest->front().order)) oldest = &lane;
  }
  if (!oldest) return std::nullopt;
  Message m = std::move(oldest->front().message);
  oldest->pop_front();
  --size_;
  return m;
}

}  // namespace drelk_mqtt
