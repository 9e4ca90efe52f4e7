// Faults the simulator puts on the line: shares of requests that get a
// distorted answer or none, silence after a number of requests, and one-shot
// faults that tests inject for a chosen request.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace sim {

enum class Fault {
  none,
  drop,         // no reply at all
  bad_crc,      // a reply whose checksum is wrong (RTU)
  exception,    // an exception response
  wrong_slave,  // the reply comes from another slave address
  short_reply,  // a read reply with one register less
  wrong_echo,   // a write echo with another address
  late,         // the reply comes, but only after `late_by`
};

const char* fault_name(Fault fault);
// The fault of a name as fault_name gives it; false when there is none.
bool fault_from_name(const std::string& name, Fault& fault);

struct FaultShares {
  double drop = 0;  // share of requests, 0 to 1
  double bad_crc = 0;
  double exception = 0;
  double wrong_slave = 0;
  double short_reply = 0;
  double wrong_echo = 0;
  double late = 0;
  double noise = 0;  // share of RTU replies followed by a burst of noise bytes
  std::chrono::milliseconds late_by{2000};  // delay of a late reply
  int exception_code = 4;                   // slave device failure
  long silence_after = -1;  // requests answered before the line goes quiet; -1 never
  long silent_for = -1;     // requests left unanswered once quiet, then it answers; -1 for ever
  unsigned seed = 1;        // the faults repeat from run to run
};

class FaultPlan {
 public:
  explicit FaultPlan(FaultShares shares = {});

  // The fault for the next request of function code `function`.
  Fault next(int function);
  // Puts `fault` on a request to come: the first one it fits (a short reply
  // needs a read, a wrong echo a write) after `skip` further requests.
  void inject(Fault fault, unsigned skip = 0);
  // Noise bytes to put on the line after a reply: none, or 1 to 8 random
  // bytes for the share of replies the noise share gives.
  std::vector<uint8_t> noise();
  int exception_code() const { return shares_.exception_code; }
  std::chrono::milliseconds late_by() const { return shares_.late_by; }

 private:
  struct Injected {
    Fault fault;
    unsigned skip;  // requests still to pass untouched
  };

  static bool fits(Fault fault, int function);
  bool silent() const;

  std::mutex mutex_;               // tests inject while the line thread serves
  FaultShares shares_;             // as configured
  std::mt19937 random_;            // draws the shares
  std::deque<Injected> injected_;  // one-shot faults, in order
  uint64_t requests_ = 0;          // requests seen
};

}  // namespace sim
