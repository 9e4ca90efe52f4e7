/*
 * Judges a simulated run against seven named rules from events fed in while it runs: line traffic,
 * port reopens, register values, writes, published records and health states. Most events are
 * judged on arrival against the state gathered so far, so a register value or a taken write has to
 * be reported before the record or control result that relies on it. Health changes and round
 * totals are only stored, and finish() judges them at the end together with the link's counters.
 * Every breach goes through violate(), which keeps the counts and the wording.
 */
#include "field_checker.h"

#include <algorithm>
#include <sstream>

namespace field {

namespace {

using namespace std::chrono_literals;

// The rules' violations kept in words; the rest are only counted.
constexpr std::size_t kWordedPerRule = 5;

std::string seconds(Time t) {
  std::ostringstream out;
  out.precision(3);
  out << std::fixed << std::chrono::duration<double>(t).count() << " s";
  return out.str();
}

// The register a record's 16-bit field at `offset` holds, for the unit and
// meter of a device; -1 for the bytes no register fills (data ID, stamp).
int register_of(int offset, int unit, int meter) {
  // Each range is one run of consecutive registers, two bytes apiece. For unit 1, offset 32 is
  // register 272, offset 60 is 286, offset 62 jumps to 288 and offset 64 to 290. The last range
  // depends on the meter instead: meter 1 starts at 4096.
  if (offset >= 4 && offset < 32) return (offset - 4) / 2;
  if (offset >= 32 && offset < 62) return unit * 256 + 16 + (offset - 32) / 2;
  if (offset == 62) return unit * 256 + 32;
  if (offset >= 64 && offset < 88) return unit * 256 + 34 + (offset - 64) / 2;
  if (offset >= 88 && offset < 112) return (meter + 15) * 256 + (offset - 88) / 2;
  return -1;
}

bool up_state(const std::string& state) {
  return state == "online" || state == "degraded";
}

}  // namespace

const std::vector<std::string>& check_names() {
  static const std::vector<std::string> names{"values",   "controls", "silence", "turnaround",
                                              "recovery", "backoff",  "counters"};
  return names;
}

// Every rule gets a zero entry, so one that is never broken still appears in the counts. On RTU
// the silence comes to 3,645,833 ns less 10.
FieldChecker::FieldChecker(const Schedule& schedule, std::set<std::string> checks)
    : schedule_(schedule), checks_(std::move(checks)) {
  for (const auto& name : check_names()) violations_[name] = 0;
  // 3.5 characters of 10 bits at 9600 baud (35 bits), less a few
  // nanoseconds for the host's rounding of its character time.
  if (schedule.framing == Framing::rtu) line_silence_ = Time{35'000'000'000LL / 9600 - 10};
}

void FieldChecker::violate(const std::string& rule, Time at, const std::string& what) {
  // Counted even when the rule is not among the selected checks; only the wording depends on the
  // selection and on the limit of five.
  const uint64_t n = ++violations_[rule];
  if (checks_.count(rule) && n <= kWordedPerRule) {
    failures_.push_back(rule + " at " + seconds(at) + ": " + what);
  }
}

Time FieldChecker::round_bound() const {
  // The longest a round can take: its sixteen exchanges, each waiting for
  // one exchange of every other device (they take turns), each of those up
  // to the timeout, the turnaround and the silence; and the twelve pauses.
  const Time exchange =
      std::chrono::milliseconds(schedule_.response_timeout_ms + schedule_.turnaround_ms + 50);
  // With a 900 ms timeout, 50 ms turnaround and four units, an exchange is 1 s and the bound 64 s
  // + 2.4 s = 66.4 s. It sets how far back published() looks and how much history held() keeps.
  return static_cast<long>(16 * schedule_.units.size()) * exchange + 2400ms;
}

Time FieldChecker::site_round() const {
  // A round of the site as its controllers answer: every device's sixteen
  // exchanges at its controller's pace (a fifth of jitter, the frames and
  // the turnaround), and the pauses.
  Time all{2400ms};
  for (const auto& unit : schedule_.units) {
    const ControllerPlan* c = schedule_.controller(unit.slave);
    // A latency of 100 ms and a turnaround of 50 ms give 120 + 40 + 50 = 210 ms an exchange, 3.36
    // s for the device's sixteen. A unit with no controller adds only the fixed parts.
    const Millis pace =
        (c ? c->latency * 12 / 10 : Millis{0}) + 40ms + Millis{schedule_.turnaround_ms};
    all += 16 * pace;
  }
  return all;
}

void FieldChecker::request(Time start, Time end, int slave, int function, int address, int count) {
  ++wire_requests_;
  // In words only when it breaks a rule: a week has millions of requests.
  const auto what = [&] {
    return "slave " + std::to_string(slave) + " function " + std::to_string(function) + " (" +
           std::to_string(address) + ", " + std::to_string(count) + ") ";
  };
  if (schedule_.framing == Framing::rtu) {
    // A negative time means nothing has been seen yet, so the first request is not judged.
    if (last_byte_ >= Time{0} && start < last_byte_ + line_silence_) {
      violate("silence", start,
              what() + seconds(start - last_byte_) + " after the line's last byte");
    }
    const Time turnaround = std::chrono::milliseconds(schedule_.turnaround_ms);
    if (last_reply_ >= Time{0} && start < last_reply_ + turnaround) {
      violate("turnaround", start, what() + seconds(start - last_reply_) + " after a reply");
    }
  }
  // The maximum keeps the mark from moving backwards when a report ends earlier than one already
  // taken.
  last_byte_ = std::max(last_byte_, end);
}

void FieldChecker::line_bytes(Time start, Time end, bool reply) {
  (void)start;
  last_byte_ = std::max(last_byte_, end);
  // Other bytes restart the silence but not the turnaround, which runs from replies alone.
  if (reply) {
    ++wire_replies_;
    last_reply_ = std::max(last_reply_, end);
  }
}

void FieldChecker::connect_attempt(Time at, bool refused) {
  if (!refused) {
    refused_.clear();
    return;
  }
  // The first failure in a row has no predecessor to be measured from, so it is only recorded.
  if (!refused_.empty()) {
    // The k-th reopen after k failures in a row waits 0.5 s doubling, up to
    // 30 s, or the devices' own back-off cap when that is shorter.
    const unsigned k = static_cast<unsigned>(refused_.size());
    const Time cap = std::min<Time>(
        30s,
        std::chrono::duration_cast<Time>(std::chrono::duration<double>(schedule_.backoff_max_s)));
    // With a 30 s cap the waits run 0.5, 1, 2, 4, 8, 16 and then 30 s. Limiting the shift to 16
    // keeps a long row of failures from overflowing it.
    const Time due = std::min<Time>(500ms * (1LL << std::min(k - 1, 16u)), cap);
    if (at - refused_.back() < due) {
      violate("backoff", at,
              "reopen " + std::to_string(k + 1) + " of a failing port " +
                  seconds(at - refused_.back()) + " after the last, not " + seconds(due));
    }
  }
  refused_.push_back(at);
}

void FieldChecker::prune(std::deque<Held>& history, Time before) const {
  // Keep the value in force at `before` and everything after.
  while (history.size() > 1 && history[1].at <= before) history.pop_front();
}

void FieldChecker::held(int slave, int address, Time at, uint16_t value) {
  auto& history = held_[{slave, address}];
  history.push_back({at, value});
  // Twice the window published() looks back over, so a record can still be judged after later
  // values have come in. Times must not decrease for a register.
  prune(history, at - 2 * round_bound());
}

void FieldChecker::write_taken(int slave, int address, uint16_t value) {
  writes_.insert({slave, address, value});
}

bool FieldChecker::held_in(int slave, int address, uint16_t value, Time from, Time to) const {
  const auto found = held_.find({slave, address});
  if (found == held_.end()) return false;
  const auto& history = found->second;
  for (std::size_t i = 0; i < history.size(); ++i) {
    // An entry lasts until its successor's time. With 7 set at 10 s and 8 at 20 s, a window from
    // 15 to 30 s accepts both, one from 20 s only 8.
    const bool in_force_later = i + 1 < history.size() && history[i + 1].at <= from;
    if (in_force_later || history[i].at > to) continue;
    if (history[i].value == value) return true;
  }
  return false;
}

void FieldChecker::published(unsigned data_id, Time at, const unsigned char* record,
                             unsigned length) {
  // Counted before the record is examined, because finish() compares these totals with the
  // runner's, malformed records included.
  ++published_rounds_;
  ++published_by_[data_id];
  const UnitPlan* unit = schedule_.unit(data_id);
  if (!unit || length != 119) {
    violate(
        "values", at,
        "device " + std::to_string(data_id) + " published " + std::to_string(length) + " bytes");
    return;
  }
  for (int offset = 4; offset < 112; offset += 2) {
    const int address = register_of(offset, unit->unit, unit->meter);
    if (address < 0) continue;
    // Low byte first: 0x09, 0x01 is 265.
    const uint16_t value = static_cast<uint16_t>(record[offset] | (record[offset + 1] << 8));
    // The registers are read at different moments of a round, so a value replaced before
    // publication still passes if it was in force within the window.
    if (!held_in(unit->slave, address, value, at - round_bound(), at)) {
      violate("values", at,
              "device " + std::to_string(data_id) + " published " + std::to_string(value) +
                  " for register " + std::to_string(address) + ", which slave " +
                  std::to_string(unit->slave) + " did not hold during the round");
    }
  }
}

void FieldChecker::health(unsigned data_id, Time at, const std::string& state) {
  auto& changes = up_[data_id];
  const bool up = up_state(state);
  // Only switches between up and down are stored. Online to degraded adds nothing, as both count
  // as up.
  if (changes.empty() || changes.back().second != up) changes.push_back({at, up});
}

void FieldChecker::control_done(unsigned data_id, Time at, int address, uint16_t value,
                                bool answered) {
  const UnitPlan* unit = schedule_.unit(data_id);
  // An unanswered control claims nothing, so it is not judged.
  if (answered && unit && !writes_.count({unit->slave, address, value})) {
    violate("controls", at,
            "device " + std::to_string(data_id) + " confirmed " + std::to_string(address) + "=" +
                std::to_string(value) + ", which its controller never took");
  }
}

void FieldChecker::rounds_told(unsigned data_id, uint64_t completed) {
  told_[data_id] = completed;
}

void FieldChecker::check_recovery(Time end) {
  const Time cap =
      std::chrono::duration_cast<Time>(std::chrono::duration<double>(schedule_.backoff_max_s));
  const Time interval =
      std::chrono::duration_cast<Time>(std::chrono::duration<double>(schedule_.interval_s));
  // A cap of 10 s, an interval of 5 s and a site round of 7 s allow 10 + 2 * 12 = 34 s.
  const Time allowed = cap + 2 * (interval + site_round());
  for (const auto& unit : schedule_.units) {
    // A device whose controller is too slow for the timeout is not expected online. At a 1000 ms
    // timeout, a latency of 750 ms is already left out: 900 + 100.
    const ControllerPlan* c = schedule_.controller(unit.slave);
    // Answers within its timeout, jitter and the frames' time included.
    if (!c ||
        c->latency * 12 / 10 + 100ms >= std::chrono::milliseconds(schedule_.response_timeout_ms))
      continue;
    std::vector<Window> gone = c->outages;
    gone.insert(gone.end(), schedule_.port_down.begin(), schedule_.port_down.end());
    // The start of the run counts as a return too, so devices must also come online at first.
    std::vector<Time> returns{Time{0}};
    for (const auto& w : gone) returns.push_back(w.to);
    const auto& changes = up_[unit.data_id];
    for (const Time back : returns) {
      const Time due = back + allowed;
      if (due > end) continue;
      // Another outage overlapping the allowance excuses this return; the end of that outage is
      // judged on its own.
      const bool gone_again = std::any_of(gone.begin(), gone.end(), [&](const Window& w) {
        return Time{w.to} > back && Time{w.from} < due;
      });
      if (gone_again) continue;
      bool up = false;
      for (const auto& [at, is_up] : changes) {
        if (at > due) break;
        // The last change up to the return gives the state at that moment; after it, coming up
        // once by the deadline is enough.
        if (at <= back) {
          up = is_up;
        } else if (is_up) {
          up = true;
          break;
        }
      }
      if (!up) {
        // Only for the message: tells a late recovery from none.
        const auto later = std::find_if(changes.begin(), changes.end(),
                                        [due](const auto& c) { return c.first > due && c.second; });
        const std::string when =
            later == changes.end() ? "never online after" : "online at " + seconds(later->first);
        violate("recovery", due,
                "device " + std::to_string(unit.data_id) + " (slave " + std::to_string(unit.slave) +
                    ", answering in " + std::to_string(c->latency.count()) +
                    " ms) not online within " + seconds(allowed) + " of " + seconds(back) + " (" +
                    when + ")");
      }
    }
  }
}

void FieldChecker::finish(Time at, const host::LinkCounters& c) {
  check_recovery(at);
  uint64_t exceptions = 0;
  for (const auto& [code, n] : c.exceptions) exceptions += n;
  const uint64_t outcomes = c.replies + c.timeouts + c.crc_errors + exceptions + c.wrong_slave +
                            c.bad_replies + c.invalid + c.port_errors + c.echo_mismatches;
  if (outcomes != c.requests) {
    violate("counters", at,
            "outcomes add up to " + std::to_string(outcomes) + ", requests " +
                std::to_string(c.requests));
  }
  // Refused requests are counted but never sent. With 100 counted and 3 refused, 98 on the wire is
  // one too many; fewer is no breach.
  if (wire_requests_ + c.invalid > c.requests) {
    violate("counters", at,
            std::to_string(wire_requests_) + " requests on the wire, the line counted " +
                std::to_string(c.requests) + " (" + std::to_string(c.invalid) + " refused)");
  }
  if (c.replies > wire_replies_) {
    violate("counters", at,
            std::to_string(c.replies) + " replies counted, " + std::to_string(wire_replies_) +
                " on the wire");
  }
  for (const auto& [id, n] : published_by_) {
    // A device the runner never reported reads as 0 here, and so fails once it has published.
    if (told_[id] != n) {
      violate("counters", at,
              "device " + std::to_string(id) + " published " + std::to_string(n) +
                  " rounds, the runner counted " + std::to_string(told_[id]));
    }
  }
}

}  // namespace field
