/*
 * Decides for each request which fault, if any, the simulated reply carries. Faults queued by
 * inject come first, then a configured stretch of silence, then a random draw over the configured
 * shares. Line noise is drawn separately but from the same seeded generator, so a run repeats only
 * if the calls come in the same order. One mutex guards the queue, the request count and the
 * generator.
 */
#include "faults.h"

namespace sim {

namespace {

struct FaultRow {
  Fault fault;
  const char* name;
};
constexpr FaultRow kFaults[] = {
    {Fault::none, "none"},
    {Fault::drop, "drop"},
    {Fault::bad_crc, "bad-crc"},
    {Fault::exception, "exception"},
    {Fault::wrong_slave, "wrong-slave"},
    {Fault::short_reply, "short-reply"},
    {Fault::wrong_echo, "wrong-echo"},
    {Fault::late, "late"},
};

}  // namespace

const char* fault_name(Fault fault) {
  for (const auto& row : kFaults) {
    if (row.fault == fault) return row.name;
  }
  return "none";
}

// An unknown name leaves `fault` unchanged.
bool fault_from_name(const std::string& name, Fault& fault) {
  for (const auto& row : kFaults) {
    if (name == row.name) {
      fault = row.fault;
      return true;
    }
  }
  return false;
}

FaultPlan::FaultPlan(FaultShares shares) : shares_(shares), random_(shares.seed) {}

// In Modbus only function 3 here returns register data that can be cut short, while 6 and 16 are
// writes whose reply echoes the request.
bool FaultPlan::fits(Fault fault, int function) {
  if (fault == Fault::short_reply) return function == 3;
  if (fault == Fault::wrong_echo) return function == 6 || function == 16;
  return true;
}

// Past `silence_after` requests, and not yet past the silence's end.
bool FaultPlan::silent() const {
  // The count already includes the current request: with silence_after 10 and silent_for 5,
  // requests 11 to 15 go unanswered. A negative silence_after disables this, and a negative
  // silent_for never ends it.
  if (shares_.silence_after < 0 || requests_ <= static_cast<uint64_t>(shares_.silence_after)) {
    return false;
  }
  return shares_.silent_for < 0 ||
         requests_ <= static_cast<uint64_t>(shares_.silence_after + shares_.silent_for);
}

void FaultPlan::inject(Fault fault, unsigned skip) {
  std::lock_guard<std::mutex> lock(mutex_);
  injected_.push_back({fault, skip});
}

std::vector<uint8_t> FaultPlan::noise() {
  if (shares_.noise <= 0) return {};  // no draw: the other faults' draws stay as they were
  std::lock_guard<std::mutex> lock(mutex_);
  if (std::uniform_real_distribution<double>(0, 1)(random_) >= shares_.noise) return {};
  std::vector<uint8_t> bytes(std::uniform_int_distribution<std::size_t>(1, 8)(random_));
  for (auto& b : bytes)
    b = static_cast<uint8_t>(std::uniform_int_distribution<int>(0, 255)(random_));
  return bytes;
}

Fault FaultPlan::next(int function) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++requests_;
  // Only the front entry is looked at. With skip 2, two requests go on to the checks below and the
  // third may take the fault; an entry that does not fit the function stays and holds back those
  // behind it.
  if (!injected_.empty()) {
    auto& first = injected_.front();
    if (first.skip > 0) {
      --first.skip;
    } else if (fits(first.fault, function)) {
      const Fault f = first.fault;
      injected_.pop_front();
      return f;
    }
  }
  if (silent()) return Fault::drop;
  // One draw decides among the shares, so they add up as configured.
  const double r = std::uniform_real_distribution<double>(0, 1)(random_);
  const std::pair<double, Fault> shares[] = {
      {shares_.drop, Fault::drop},
      {shares_.bad_crc, Fault::bad_crc},
      {shares_.exception, Fault::exception},
      {shares_.wrong_slave, Fault::wrong_slave},
      {shares_.short_reply, Fault::short_reply},
      {shares_.wrong_echo, Fault::wrong_echo},
      {shares_.late, Fault::late},
  };
  // With drop 0.1 and bad_crc 0.2, a draw of 0.05 drops, 0.25 spoils the CRC and 0.5 goes on to
  // the later shares.
  double edge = 0;
  for (const auto& [share, fault] : shares) {
    edge += share;
    // A fault that does not fit becomes none and is not passed to a neighbour, which keeps the
    // other shares exact.
    if (r < edge) return fits(fault, function) ? fault : Fault::none;
  }
  return Fault::none;
}

}  // namespace sim
