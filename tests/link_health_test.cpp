// The health rule of one device: outcomes in, counts, latency, a state and
// the next round's start out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "health.h"
#include "trace.h"

namespace host {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using Clock = Health::Clock;

// One outcome per letter: o ok, t timeout, c bad crc, x exception 2, g a
// gateway's exception 11, p port, i invalid request.
Outcome outcome_of(char letter) {
  switch (letter) {
    case 'o': {
      Outcome ok;
      ok.registers = {1};
      return ok;
    }
    case 't':
      return Outcome::fail(Failure::timeout, "no reply within 100 ms");
    case 'c':
      return Outcome::fail(Failure::crc, "bad crc");
    case 'x':
      return Outcome::fail(Failure::exception, "exception 2", 2);
    case 'g':
      return Outcome::fail(Failure::exception, "exception 11", 11);
    case 'p':
      return Outcome::fail(Failure::port, "port closed");
    default:
      return Outcome::fail(Failure::invalid, "count out of range");
  }
}

// Feeds the outcomes one second apart; the state changes it saw, in order.
std::vector<LinkState> feed(Health& health, const std::string& outcomes, Clock::time_point& now) {
  std::vector<LinkState> changes;
  for (char letter : outcomes) {
    now += std::chrono::seconds(1);
    if (health.record(outcome_of(letter), milliseconds(30), now)) changes.push_back(health.state());
  }
  return changes;
}

TEST(HealthRule, StateFollowsTheOutcomes) {
  using S = LinkState;
  struct Case {
    const char* outcomes;
    unsigned offline_failures;
    S state;
    unsigned consecutive;
    std::vector<S> changes;  // told once each
  };
  const Case cases[] = {
      {"", 3, S::unknown, 0, {}},
      {"o", 3, S::online, 0, {S::online}},
      {"oooo", 3, S::online, 0, {S::online}},
      {"tt", 3, S::unknown, 2, {}},
      {"ttt", 3, S::offline, 3, {S::offline}},
      {"tttt", 3, S::offline, 4, {S::offline}},
      {"tttto", 3, S::degraded, 0, {S::offline, S::degraded}},
      {"ot", 3, S::degraded, 1, {S::online, S::degraded}},
      {"otto", 3, S::degraded, 0, {S::online, S::degraded}},
      {"ottt", 3, S::offline, 3, {S::online, S::degraded, S::offline}},
      {"ttt", 5, S::unknown, 3, {}},
      {"ttttt", 5, S::offline, 5, {S::offline}},
      // A failure leaves the window after 16 exchanges.
      {"otoooooooooooooo", 3, S::degraded, 0, {S::online, S::degraded}},
      {"otoooooooooooooooo", 3, S::online, 0, {S::online, S::degraded, S::online}},
      // An exception is an answer: alive, but a failure of the window.
      {"xxx", 3, S::degraded, 0, {S::degraded}},
      {"tttx", 3, S::degraded, 0, {S::offline, S::degraded}},
      // A gateway's excuse is not the unit answering.
      {"ggg", 3, S::offline, 3, {S::offline}},
      {"ctc", 3, S::offline, 3, {S::offline}},
      // A request that never reached it says nothing of the device.
      {"iiii", 3, S::unknown, 0, {}},
      {"pppp", 3, S::unknown, 0, {}},
      {"ttipt", 3, S::offline, 3, {S::offline}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("outcomes \"") + c.outcomes + "\", offline after " +
                 std::to_string(c.offline_failures));
    HealthRules rules;
    rules.offline_failures = c.offline_failures;
    Clock::time_point now{};
    Health health(rules, now);
    EXPECT_EQ(feed(health, c.outcomes, now), c.changes);
    EXPECT_EQ(health.state(), c.state);
    EXPECT_EQ(health.consecutive_failures(), c.consecutive);
    EXPECT_EQ(health.probing(), c.state == S::unknown || c.state == S::offline);
  }
}

TEST(HealthRule, OfflineRoundsBackOffToTheCapAndAGoodReplyEndsIt) {
  struct Case {
    milliseconds interval;
    milliseconds cap;
    std::vector<milliseconds> delays;  // after each round that ends offline
  };
  const Case cases[] = {
      {milliseconds(1000),
       milliseconds(60000),
       {milliseconds(1000), milliseconds(2000), milliseconds(4000), milliseconds(8000),
        milliseconds(16000), milliseconds(32000), milliseconds(60000), milliseconds(60000)}},
      {milliseconds(5000),
       milliseconds(12000),
       {milliseconds(5000), milliseconds(10000), milliseconds(12000), milliseconds(12000)}},
      // Back to back is probed once a second at first.
      {milliseconds(0),
       milliseconds(3000),
       {milliseconds(1000), milliseconds(2000), milliseconds(3000)}},
      // A cap below the interval never polls faster than the interval.
      {milliseconds(10000), milliseconds(1000), {milliseconds(10000), milliseconds(10000)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("interval " + std::to_string(c.interval.count()) + " ms, cap " +
                 std::to_string(c.cap.count()) + " ms");
    HealthRules rules;
    rules.backoff_max = c.cap;
    Clock::time_point now{};
    Health health(rules, now);
    feed(health, "ttt", now);
    ASSERT_EQ(health.state(), LinkState::offline);
    // The round that took it offline is the first of the back-off.
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
      health.round_ended();
      EXPECT_EQ(health.next_round_delay(c.interval).count(), c.delays[i].count()) << "round " << i;
      feed(health, "t", now);
    }
    feed(health, "o", now);
    health.round_ended();
    EXPECT_EQ(health.state(), LinkState::degraded);
    EXPECT_EQ(health.next_round_delay(c.interval), c.interval);
  }
}

TEST(HealthRule, NoGoodExchangeForTheSilenceMakesItOffline) {
  HealthRules rules;
  rules.offline_silence = milliseconds(60000);
  Clock::time_point now{};
  Health health(rules, now);
  EXPECT_FALSE(health.check(now + std::chrono::seconds(59)));
  EXPECT_TRUE(health.check(now + std::chrono::seconds(60)));  // never heard from
  EXPECT_EQ(health.state(), LinkState::offline);
  EXPECT_FALSE(health.check(now + std::chrono::seconds(61)));  // told once
  feed(health, "o", now);
  EXPECT_EQ(health.state(), LinkState::online);
  EXPECT_FALSE(health.check(now + std::chrono::seconds(59)));
  EXPECT_TRUE(health.check(now + std::chrono::seconds(60)));
  EXPECT_EQ(health.why(), "no good exchange for 60 s");
  Health never(HealthRules{}, now);  // no silence rule
  EXPECT_FALSE(never.check(now + std::chrono::hours(24 * 365)));
}

TEST(HealthRule, CountsEveryKindByNameAndRoundsApart) {
  Clock::time_point now{};
  Health health({}, now);
  feed(health, "oxtcxg", now);
  health.round_ended();
  feed(health, "ot", now);
  EXPECT_EQ(host::compact(health.total().to_json()),
            R"({"exceptions":{"11":1,"2":2},"failed":{"crc":1,"exception":3,"timeout":2},"ok":2})");
  EXPECT_EQ(host::compact(health.this_round().to_json()),
            R"({"exceptions":{},"failed":{"timeout":1},"ok":1})");
  EXPECT_EQ(health.this_round().failures(), 1u);
  EXPECT_EQ(health.total().failures(), 6u);
}

TEST(HealthRule, LatencyOfEveryAnswerInFixedBuckets) {
  Latency latency;
  for (int us : {500, 10000, 10001, 250000, 9000000}) latency.add(microseconds(us));
  const Json::Value v = latency.to_json();
  EXPECT_EQ(v["replies"].asUInt64(), 5u);
  EXPECT_EQ(v["buckets_ms"]["10"].asUInt64(), 2u);  // up to and with 10 ms
  EXPECT_EQ(v["buckets_ms"]["20"].asUInt64(), 1u);
  EXPECT_EQ(v["buckets_ms"]["500"].asUInt64(), 1u);
  EXPECT_EQ(v["buckets_ms"]["more"].asUInt64(), 1u);
  EXPECT_DOUBLE_EQ(v["least_ms"].asDouble(), 0.5);
  EXPECT_DOUBLE_EQ(v["most_ms"].asDouble(), 9000);
  EXPECT_DOUBLE_EQ(v["last_ms"].asDouble(), 9000);
  EXPECT_DOUBLE_EQ(v["mean_ms"].asDouble(), 1854.1);
  // A timeout is no answer: it is not timed.
  Health health;
  health.record(Outcome::fail(Failure::timeout, "x"), milliseconds(1000), {});
  EXPECT_EQ(health.latency().replies, 0u);
}

TEST(HealthRule, BackoffDelayDoublesToItsLimit) {
  struct Case {
    int first, limit;
    unsigned failures;
    int expected;
  };
  const Case cases[] = {
      {500, 30000, 0, 500},
      {500, 30000, 1, 500},
      {500, 30000, 2, 1000},
      {500, 30000, 7, 30000},
      {500, 30000, 4000000000u, 30000},
      {2000, 1000, 3, 2000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " ms to " + std::to_string(c.limit) + " ms, failure " +
                 std::to_string(c.failures));
    EXPECT_EQ(backoff_delay(milliseconds(c.first), milliseconds(c.limit), c.failures).count(),
              c.expected);
  }
}

TEST(HealthRule, ProbeTimeoutIsTheExchangesWireTimeAndAMargin) {
  const microseconds char_9600{1042};  // 10 bits at 9600 baud
  Request read14;
  read14.count = 14;
  Request write;
  write.kind = Request::WriteSingle;
  write.count = 1;
  struct Case {
    const char* what;
    Request request;
    microseconds char_time;
    int response_timeout;
    int expected;
  };
  const Case cases[] = {
      // (8 + 33 + 7) characters: 50 ms, and 50 ms of margin.
      {"read of 14 at 9600", read14, char_9600, 1000, 100},
      {"write at 9600", write, char_9600, 1000, 73},
      {"read of 14 at 115200", read14, microseconds(87), 1000, 54},
      {"never past the line's own", read14, char_9600, 80, 80},
      {"tcp", read14, microseconds(0), 1000, 250},
      {"tcp, a short line timeout", read14, microseconds(0), 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(
        probe_timeout(c.request, c.char_time, milliseconds(c.response_timeout), milliseconds(250))
            .count(),
        c.expected);
  }
}

using namespace std::chrono_literals;

// The smoothed latency and its variation as RFC 6298 keeps them, and the
// timeout drawn from them between a floor and a ceiling.
TEST(ReplyTimer, TimeoutFollowsTheLatenciesBetweenFloorAndCeiling) {
  struct Case {
    const char* what;
    std::vector<microseconds> latencies;
    microseconds smoothed, variation, timeout;  // timeout between 50 ms and 1 s
  };
  const Case cases[] = {
      {"nothing timed: the ceiling", {}, 0us, 0us, 1000ms},
      {"one reply: half of it as its variation", {200ms}, 200ms, 100ms, 600ms},
      {"a second, slower", {100ms, 300ms}, 125ms, 87500us, 475ms},
      {"a quick device: the floor", {1ms}, 1ms, 500us, 50ms},
      {"a slow device: the ceiling", {900ms}, 900ms, 450ms, 1000ms},
      {"steady: the variation fades", std::vector<microseconds>(9, 200ms), 200ms, 10010us,
       240040us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReplyTimer timer;
    for (const auto latency : c.latencies) timer.sample(latency);
    EXPECT_EQ(timer.known(), !c.latencies.empty());
    EXPECT_EQ(timer.smoothed(), c.smoothed);
    EXPECT_EQ(timer.variation(), c.variation);
    EXPECT_EQ(timer.timeout(50ms, 1000ms), c.timeout);
  }
}

// A probing device's probes: short and whole in turn, counted by its
// failures in a row; the short one as long as its replies have shown it
// needs. Exchanges that never reached it change nothing.
TEST(Health, ProbesAreShortAndWholeInTurn) {
  struct Case {
    const char* outcomes;  // letters as outcome_of reads them
    milliseconds latency;  // of each
    milliseconds probe;    // next probe, short one 99 ms, whole one 1 s
  };
  const Case cases[] = {
      {"", 30ms, 99ms},      {"t", 30ms, 1000ms},      {"tt", 30ms, 99ms},
      {"ttt", 30ms, 1000ms}, {"tttt", 30ms, 99ms},     {"tp", 30ms, 1000ms},
      {"c", 30ms, 1000ms},   {"ottt", 100ms, 1000ms},  {"otttt", 100ms, 300ms},
      {"otttt", 20ms, 99ms}, {"otttt", 600ms, 1000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("\"") + c.outcomes + "\", " + std::to_string(c.latency.count()) +
                 " ms");
    Health health;
    Health::Clock::time_point now{};
    for (const char* o = c.outcomes; *o; ++o) {
      now += std::chrono::seconds(1);
      health.record(outcome_of(*o), c.latency, now);
    }
    EXPECT_EQ(health.probe_timeout(99ms, 1000ms), c.probe);
  }
}

}  // namespace
}  // namespace host
