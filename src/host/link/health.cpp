/*
 * Turns the outcome of each exchange into a device's state, counts and next timings. record()
 * passes an outcome through verdict_of(), which decides whether it speaks for the device, against
 * it or not at all, then updates a bit window, a run of failures and a reply timer. The window and
 * the run choose the state through become(); the run and the timer choose a probe's timeout.
 * check() adds the rule for silence. round_ended() has to come before next_round_delay(), since it
 * counts the offline rounds by which the back-off grows.
 */
#include "health.h"

#include <algorithm>

namespace host {

namespace {

// A gateway's excuses for a unit behind it: the unit itself said nothing.
constexpr int kGatewayPathUnavailable = 10;
constexpr int kGatewayTargetSilent = 11;

double millis(std::chrono::microseconds us) {
  return static_cast<double>(us.count()) / 1000.0;
}

// Characters of a request on an RTU line, and of the reply it expects.
std::pair<int, int> frame_lengths(const Request& request) {
  // An RTU frame spends one character on the address, one on the function code and two on the CRC.
  // A read of 10 registers sends 8 and expects 5 + 20 = 25, the fifth fixed one being the byte
  // count.
  switch (request.kind) {
    case Request::Read:
      return {8, 5 + 2 * request.count};
    case Request::WriteSingle:
      return {8, 8};
    case Request::WriteMultiple:
      return {9 + 2 * request.count, 8};
  }
  return {8, 8};
}

}  // namespace

const char* state_name(LinkState state) {
  switch (state) {
    case LinkState::unknown:
      return "unknown";
    case LinkState::online:
      return "online";
    case LinkState::degraded:
      return "degraded";
    case LinkState::offline:
      return "offline";
  }
  return "unknown";
}

// An exception shows that the device is there, so it counts as alive, unless its code is one of
// the two a gateway sends for a unit it could not reach. Failures not listed, such as a timeout or
// a bad checksum, count against the device.
Verdict verdict_of(const Outcome& outcome) {
  switch (outcome.failure) {
    case Failure::none:
      return Verdict::alive;
    case Failure::exception:
      return outcome.exception_code == kGatewayPathUnavailable ||
                     outcome.exception_code == kGatewayTargetSilent
                 ? Verdict::failed
                 : Verdict::alive;
    case Failure::invalid:
    case Failure::port:
      return Verdict::ignored;
    default:
      return Verdict::failed;
  }
}

std::chrono::milliseconds probe_timeout(const Request& request, std::chrono::microseconds char_time,
                                        std::chrono::milliseconds response_timeout,
                                        std::chrono::milliseconds fallback) {
  // The controller's own turnaround is unknown; 50 ms covers the usual few
  // milliseconds many times over, and a slower controller is given its
  // own with probe_timeout_ms.
  constexpr std::chrono::milliseconds margin{50};
  if (char_time.count() <= 0) return std::min(fallback, response_timeout);
  const auto [sent, reply] = frame_lengths(request);
  // 3.5 characters of silence end each frame.
  const auto wire = char_time * (sent + reply) + char_time * 7;
  // The cast drops a fraction of a millisecond, which the margin outweighs. Reading 10 registers
  // at 1042 us a character gives (8 + 25 + 7) * 1042 = 41680 us, so 41 + 50 = 91 ms.
  const auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(wire) + margin;
  return std::min(whole, response_timeout);
}

void HealthCounts::count(const Outcome& outcome) {
  if (outcome.ok()) {
    ++ok;
    return;
  }
  // An exception is entered in both maps, so failures() sums `failed` alone and counts it once.
  ++failed[failure_name(outcome.failure)];
  if (outcome.failure == Failure::exception) ++exceptions[outcome.exception_code];
}

uint64_t HealthCounts::failures() const {
  uint64_t n = 0;
  for (const auto& [name, count] : failed) n += count;
  return n;
}

Json::Value HealthCounts::to_json() const {
  Json::Value v(Json::objectValue);
  v["ok"] = static_cast<Json::UInt64>(ok);
  Json::Value kinds(Json::objectValue);
  for (const auto& [name, count] : failed) kinds[name] = static_cast<Json::UInt64>(count);
  v["failed"] = kinds;
  Json::Value codes(Json::objectValue);
  for (const auto& [code, count] : exceptions)
    codes[std::to_string(code)] = static_cast<Json::UInt64>(count);
  v["exceptions"] = codes;
  return v;
}

void Latency::add(std::chrono::microseconds latency) {
  // Bounds are inclusive: 50 ms lands in the bucket of 50, 51 ms in that of 100, and a latency
  // above 5000 ms ends in the extra last bucket.
  std::size_t bucket = 0;
  while (bucket < kBounds.size() && latency > std::chrono::milliseconds(kBounds[bucket])) ++bucket;
  ++buckets[bucket];
  // The first reply sets the minimum, as the initial zero would otherwise win for good; `replies`
  // must therefore be raised after this.
  least = replies == 0 ? latency : std::min(least, latency);
  most = std::max(most, latency);
  last = latency;
  total += latency;
  ++replies;
}

Json::Value Latency::to_json() const {
  Json::Value v(Json::objectValue);
  v["replies"] = static_cast<Json::UInt64>(replies);
  if (replies > 0) {
    v["last_ms"] = millis(last);
    v["least_ms"] = millis(least);
    v["mean_ms"] = millis(total / replies);
    v["total_ms"] = millis(total);
    v["most_ms"] = millis(most);
  }
  Json::Value counts(Json::objectValue);
  for (std::size_t i = 0; i < buckets.size(); ++i) {
    const std::string bound = i < kBounds.size() ? std::to_string(kBounds[i]) : "more";
    counts[bound] = static_cast<Json::UInt64>(buckets[i]);
  }
  v["buckets_ms"] = counts;
  return v;
}

Health::Health(HealthRules rules, Clock::time_point since)
    : rules_(rules), last_good_(since), why_("not heard from yet") {}

bool Health::record(const Outcome& outcome, std::chrono::microseconds latency,
                    Clock::time_point now) {
  // Counted before the verdict, so refused requests and port errors show in the counts though they
  // leave the state alone.
  total_.count(outcome);
  round_.count(outcome);
  const Verdict verdict = verdict_of(outcome);
  if (verdict == Verdict::ignored) return false;
  if (outcome.failure != Failure::timeout) latency_.add(latency);  // an answer: timed
  const bool failure = !outcome.ok();
  // Shifts in one bit per exchange and keeps the low 16. After a single failure it takes 16 good
  // exchanges in a row to push its bit out and bring the window back to zero.
  window_ = (window_ << 1 | (failure ? 1u : 0u)) & ((1u << kHealthWindow) - 1);
  seen_ = std::min(seen_ + 1, kHealthWindow);
  // The device's own exception gets here with its bit set in the window: it ends the run of
  // failures, yet leaves the device degraded.
  if (verdict == Verdict::alive) {
    timer_.sample(latency);
    consecutive_ = 0;
    heard_ = true;
    last_good_ = now;
    offline_rounds_ = 0;
    if (window_ == 0) return become(LinkState::online, "answering");
    return become(LinkState::degraded,
                  "failures among its last " + std::to_string(seen_) + " exchanges");
  }
  ++consecutive_;
  const std::string last = failure_name(outcome.failure) +
                           (outcome.detail.empty() ? std::string() : ": " + outcome.detail);
  if (consecutive_ >= rules_.offline_failures) {
    return become(LinkState::offline,
                  std::to_string(consecutive_) + " exchanges failed in a row, last " + last);
  }
  // Below the limit, a device not yet heard from stays unknown and a degraded one keeps the reason
  // it had.
  if (state_ == LinkState::online) return become(LinkState::degraded, "last exchange " + last);
  return false;
}

bool Health::check(Clock::time_point now) {
  if (rules_.offline_silence.count() <= 0 || state_ == LinkState::offline) return false;
  // `last_good_` starts as the time health began, so a device that never answered goes offline by
  // this rule too.
  if (now - last_good_ < rules_.offline_silence) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - last_good_).count();
  return become(LinkState::offline, "no good exchange for " + std::to_string(seconds) + " s");
}

std::chrono::milliseconds Health::probe_timeout(std::chrono::milliseconds short_probe,
                                                std::chrono::milliseconds response_timeout) const {
  return full_probe_due() ? response_timeout : short_probe_timeout(short_probe, response_timeout);
}

std::chrono::milliseconds Health::short_probe_timeout(
    std::chrono::milliseconds short_probe, std::chrono::milliseconds response_timeout) const {
  if (!timer_.known()) return std::min(short_probe, response_timeout);
  // Rounded up, so that the wait is not cut short of what the timer worked out.
  return std::chrono::ceil<std::chrono::milliseconds>(
      timer_.timeout(short_probe, response_timeout));
}

void Health::round_ended() {
  round_ = {};
  if (state_ == LinkState::offline) ++offline_rounds_;
}

std::chrono::milliseconds Health::next_round_delay(std::chrono::milliseconds interval) const {
  // A device that went offline with no round ended since has nothing to back off by yet, so the
  // plain interval holds.
  if (state_ != LinkState::offline || offline_rounds_ == 0) return interval;
  // A device polled back to back would be probed back to back: a second at least.
  const auto first = std::max(interval, std::chrono::milliseconds(1000));
  return backoff_delay(first, rules_.backoff_max, offline_rounds_);
}

bool Health::become(LinkState next, std::string why) {
  // The reason is replaced even when the state stays the same.
  why_ = std::move(why);
  if (next == state_) return false;
  state_ = next;
  return true;
}

Json::Value Health::to_json(Clock::time_point now) const {
  Json::Value v(Json::objectValue);
  v["state"] = state_name(state_);
  v["why"] = why_;
  v["consecutive_failures"] = consecutive_;
  // Until an answer has come, `last_good_` is only the starting time and would pass for one.
  if (heard_) {
    v["last_good_s"] =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - last_good_).count() / 1000.0;
  }
  v["round"] = round_.to_json();
  v["total"] = total_.to_json();
  v["latency"] = latency_.to_json();
  return v;
}

}  // namespace host
