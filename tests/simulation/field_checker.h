// The judge of a simulated run, written apart from the host it judges: it
// reads only what the wire carried, what the controllers held and what the
// host published, and holds them to the rules a site relies on. Each rule
// has a name, so that a run can be asked for some of them:
//
//   values      every published value is one the controller held at that
//               address during the round (checked by value: the registers
//               change at every read, so a reply taken for another's shows)
//   controls    a control reported answered was taken by its controller
//   silence     no request inside the 3.5-character silence after any byte
//   turnaround  no request sooner than the turnaround after a reply
//   recovery    every device that answers within its timeout is online
//               within its back-off cap and two of the site's rounds (at
//               its controllers' pace) of the start and of every return of
//               its controller or line
//   backoff     the port's reopens, while they fail, wait 0.5 s doubling to 30 s
//   counters    the line's counters add up and match the wire
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "field_schedule.h"
#include "link.h"

namespace field {

using Time = std::chrono::nanoseconds;  // since the run's start

// The rules by name, as listed above.
const std::vector<std::string>& check_names();

class FieldChecker {
 public:
  FieldChecker(const Schedule& schedule, std::set<std::string> checks);

  // ---- what the wire carried
  void request(Time start, Time end, int slave, int function, int address, int count);
  // Bytes from the controllers' side: a reply, late or not, or noise.
  void line_bytes(Time start, Time end, bool reply);
  void connect_attempt(Time at, bool refused);
  // ---- what the controllers held
  void held(int slave, int address, Time at, uint16_t value);
  void write_taken(int slave, int address, uint16_t value);
  // ---- what the host did
  void published(unsigned data_id, Time at, const unsigned char* record, unsigned length);
  void health(unsigned data_id, Time at, const std::string& state);
  void control_done(unsigned data_id, Time at, int address, uint16_t value, bool answered);
  void rounds_told(unsigned data_id, uint64_t completed);
  // The run ended at `at` with the line's `counters`.
  void finish(Time at, const host::LinkCounters& counters);

  // Violations of the rules asked for, a line each, at most a few per rule.
  const std::vector<std::string>& failures() const { return failures_; }
  // Violations by rule, the ones not asked for included: what the run shows.
  const std::map<std::string, uint64_t>& violations() const { return violations_; }
  // Requests seen on the wire.
  uint64_t wire_requests() const { return wire_requests_; }
  uint64_t published_rounds() const { return published_rounds_; }

 private:
  struct Held {
    Time at;
    uint16_t value;
  };
  void violate(const std::string& rule, Time at, const std::string& what);
  bool held_in(int slave, int address, uint16_t value, Time from, Time to) const;
  void prune(std::deque<Held>& history, Time before) const;
  void check_recovery(Time end);
  Time round_bound() const;
  Time site_round() const;

  const Schedule& schedule_;
  std::set<std::string> checks_;                               // asked for
  std::vector<std::string> failures_;                          // of those
  std::map<std::string, uint64_t> violations_;                 // of every rule
  std::map<std::pair<int, int>, std::deque<Held>> held_;       // by slave and address
  std::set<std::tuple<int, int, uint16_t>> writes_;            // taken by a controller
  Time last_byte_{-1};                                         // any byte, either way
  Time last_reply_{-1};                                        // a reply's last byte
  Time line_silence_{0};                                       // 3.5 characters
  std::vector<Time> refused_;                                  // failed connects in a row
  std::map<unsigned, std::vector<std::pair<Time, bool>>> up_;  // health changes: online or not
  std::map<unsigned, uint64_t> published_by_;                  // rounds published per device
  std::map<unsigned, uint64_t> told_;                          // rounds the runner counted
  uint64_t wire_requests_ = 0;
  uint64_t wire_replies_ = 0;
  uint64_t published_rounds_ = 0;
};

}  // namespace field
