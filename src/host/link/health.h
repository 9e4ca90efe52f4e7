// The health of one device on the line: its exchanges counted by outcome,
// its reply latency, and its state, judged from the outcomes alone. A pure
// rule: outcomes and times in, counts, a state and the next round's start
// out; nothing here waits, sends or reads a clock of its own.
//
// Health is kept per device, not per slave address: two devices may poll
// two units behind one address, each with its own registers and its own
// rounds, and the outputs show them by data ID. A device polled at an
// address nobody answers goes offline with its neighbour alike, so nothing
// is lost by keeping them apart.
#pragma once

#include <json/value.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "backoff_delay.h"
#include "exchange.h"
#include "reply_timer.h"

namespace host {

// Where a device stands.
enum class LinkState {
  unknown,   // not yet heard from: at the start, after a reload
  online,    // its last exchanges went well
  degraded,  // it answers, but some of its last exchanges failed
  offline,   // it does not answer: probed after a back-off, never polled ahead of live ones
};

// Lowercase name of a state, as the outputs and the trace show it.
const char* state_name(LinkState state);

// The thresholds a site may set.
struct HealthRules {
  unsigned offline_failures = 3;                 // failed exchanges in a row that make it offline
  std::chrono::milliseconds offline_silence{0};  // no good exchange for this long: offline; 0 never
  std::chrono::milliseconds backoff_max{60000};  // the longest pause between an offline's rounds
};

// Exchanges of the window that decides between online and degraded.
constexpr unsigned kHealthWindow = 16;

// What an outcome says of the device.
enum class Verdict {
  alive,    // it answered: a reply, or an exception of its own
  failed,   // no answer it could have given: silence, noise, a gateway's excuse
  ignored,  // it never reached the device (refused, or the port down: the port backs off itself)
};
Verdict verdict_of(const Outcome& outcome);

// Exchanges counted by outcome.
struct HealthCounts {
  uint64_t ok = 0;                         // answered with the registers asked for
  std::map<std::string, uint64_t> failed;  // by failure_name, every kind as it comes
  std::map<int, uint64_t> exceptions;      // exception replies by code
  void count(const Outcome& outcome);
  // Failures of every kind; 0 when every exchange went well.
  uint64_t failures() const;
  Json::Value to_json() const;
};

// Reply latency: fixed buckets and the last, least, mean and most.
struct Latency {
  // Upper bounds of the buckets in milliseconds; one bucket more takes the rest.
  static constexpr std::array<int, 9> kBounds{10, 20, 50, 100, 200, 500, 1000, 2000, 5000};
  std::array<uint64_t, kBounds.size() + 1> buckets{};              // replies per bucket
  uint64_t replies = 0;                                            // replies timed
  std::chrono::microseconds last{0}, least{0}, most{0}, total{0};  // of the replies timed
  void add(std::chrono::microseconds latency);
  Json::Value to_json() const;
};

// The timeout of a probe: the time the request and its expected reply take
// on the wire at `char_time` per character, the silences around them, and
// a margin for the controller to turn round; never more than the line's
// own `response_timeout`. A line with no character time (TCP) takes
// `fallback`.
std::chrono::milliseconds probe_timeout(const Request& request, std::chrono::microseconds char_time,
                                        std::chrono::milliseconds response_timeout,
                                        std::chrono::milliseconds fallback);

class Health {
 public:
  using Clock = std::chrono::steady_clock;

  // Unknown from `since` on.
  explicit Health(HealthRules rules = {}, Clock::time_point since = {});

  // One exchange's outcome, `latency` from the request's sending to the
  // outcome; true when the state changed.
  bool record(const Outcome& outcome, std::chrono::microseconds latency, Clock::time_point now);
  // The silence rule at `now`; true when the state changed.
  bool check(Clock::time_point now);
  // A round of the device ended: back-off grows while it stays offline, and
  // the failures of the round start again.
  void round_ended();
  // Time from a round's end to the next one's start: the interval, or for
  // an offline device its back-off (at least a second, doubling to the cap).
  std::chrono::milliseconds next_round_delay(std::chrono::milliseconds interval) const;

  LinkState state() const { return state_; }
  // An exchange has said something of it, good or bad.
  bool tried() const { return seen_ > 0; }
  // Asked with a probe's timeout: not heard from, or not any more.
  bool probing() const { return state_ == LinkState::unknown || state_ == LinkState::offline; }
  // The timeout of a probing device's next request. Its probes alternate:
  // a short one first (`short_probe`, or longer when its replies have shown
  // it slower), so that a dead device costs the line little, then one with
  // its whole `response_timeout`, so that a slow one is heard all the same.
  std::chrono::milliseconds probe_timeout(std::chrono::milliseconds short_probe,
                                          std::chrono::milliseconds response_timeout) const;
  // The short one alone: for a probe that cannot wait for the line's idle
  // time.
  std::chrono::milliseconds short_probe_timeout(std::chrono::milliseconds short_probe,
                                                std::chrono::milliseconds response_timeout) const;
  // The next probe waits its whole response timeout.
  bool full_probe_due() const { return probing() && consecutive_ % 2 == 1; }
  // What its replies have shown of its latency.
  const ReplyTimer& reply_timer() const { return timer_; }
  unsigned consecutive_failures() const { return consecutive_; }
  const HealthCounts& total() const { return total_; }
  const HealthCounts& this_round() const { return round_; }
  const Latency& latency() const { return latency_; }
  // The last good exchange (an answer); none yet when not heard from.
  bool heard() const { return heard_; }
  Clock::time_point last_good() const { return last_good_; }
  // Why the state is what it is, in one lowercase line.
  const std::string& why() const { return why_; }

  // The state and counts for outputs and the trace; `now` dates last_good.
  Json::Value to_json(Clock::time_point now) const;

 private:
  bool become(LinkState next, std::string why);

  HealthRules rules_;                     // thresholds
  LinkState state_ = LinkState::unknown;  // now
  unsigned consecutive_ = 0;              // failed exchanges in a row
  uint32_t window_ = 0;          // the last kHealthWindow exchanges, a set bit for each failure
  unsigned seen_ = 0;            // exchanges in the window, up to kHealthWindow
  unsigned offline_rounds_ = 0;  // rounds ended while offline, for the back-off
  bool heard_ = false;           // an answer came once
  Clock::time_point last_good_;  // of the last answer, or when health began
  HealthCounts total_;           // since the device joined
  HealthCounts round_;           // since its last round ended
  Latency latency_;              // of every answer
  ReplyTimer timer_;             // of its answers, for its probes' timeouts
  std::string why_;              // of the state now
};

}  // namespace host
