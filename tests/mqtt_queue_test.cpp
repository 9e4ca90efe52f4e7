// The bounded queue of outgoing messages: which message goes when it is
// full, and in which order the rest leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "counters.h"
#include "out_queue.h"

namespace {

using namespace drelk_mqtt;

// Joins the four counts in the order of the enum, state, report, result, alarm, so that {0, 0, 2,
// 3} shows as "0,0,2,3" in a failed case's trace. A fifth kind would stay out of the trace until
// it is added here.
std::string counts_text(const KindCounts& c) {
  return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," +
         std::to_string(c[3]);
}

// The function sees only counts and answers with a kind, never a position. Whether that means a
// queued message or the newcomer follows from the count: with {3, 0, 0, 0} and an incoming state a
// queued state goes, with {0, 0, 0, 5} no state is queued, so the same answer means the newcomer.
TEST(MqttQueuePolicy, LeastImportantKindPresentLosesAMessage) {
  struct Case {
    KindCounts queued;  // state, report, result, alarm
    Kind incoming;
    Kind dropped;
  } cases[] = {
      {{1, 1, 1, 1}, Kind::alarm, Kind::state},
      {{3, 0, 0, 0}, Kind::state, Kind::state},  // the oldest state, not the newest
      {{0, 1, 0, 1}, Kind::alarm, Kind::report},
      {{0, 0, 1, 1}, Kind::alarm, Kind::result},
      {{0, 0, 0, 5}, Kind::alarm, Kind::alarm},    // alarms only: the oldest alarm
      {{0, 0, 0, 5}, Kind::state, Kind::state},    // the newcomer itself
      {{0, 0, 2, 3}, Kind::report, Kind::report},  // the newcomer itself
      {{0, 4, 0, 0}, Kind::alarm, Kind::report},
      {{2, 0, 0, 0}, Kind::alarm, Kind::state},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("queued=" + counts_text(c.queued) + " incoming=" + kind_name(c.incoming));
    EXPECT_EQ(kind_to_drop(c.queued, c.incoming), c.dropped);
  }
}

struct Push {
  Kind kind;
  const char* label;
};

// Pops until the queue hands out an empty optional, so the queue is empty afterwards and the
// payloads stand in the order of leaving.
std::vector<std::string> drain(OutQueue& q) {
  std::vector<std::string> out;
  while (auto m = q.pop()) out.push_back(m->payload);
  return out;
}

TEST(MqttOutQueue, FullQueueDropsStatesFirstAndAlarmsLastKeepingOrder) {
  const Kind S = Kind::state, R = Kind::report, X = Kind::result, A = Kind::alarm;
  // The long outage, with room for four: s1, a1, s2, r1 fill the queue; s3 pushes out s1, a2
  // pushes out s2, s4 pushes out s3 and a3 pushes out s4. That leaves a1, r1, a2, a3, and s5, now
  // the least important, is dropped itself: five states in all.
  struct Case {
    const char* name;
    std::size_t limit;
    std::vector<Push> pushes;
    std::vector<std::string> left;  // in the order they leave
    std::array<std::uint64_t, kKinds> dropped;
  } cases[] = {
      {"under the bound", 3, {{S, "s1"}, {A, "a1"}, {R, "r1"}}, {"s1", "a1", "r1"}, {0, 0, 0, 0}},
      {"oldest state goes",
       3,
       {{S, "s1"}, {A, "a1"}, {S, "s2"}, {A, "a2"}},
       {"a1", "s2", "a2"},
       {1, 0, 0, 0}},
      {"states before reports",
       3,
       {{R, "r1"}, {S, "s1"}, {A, "a1"}, {R, "r2"}},
       {"r1", "a1", "r2"},
       {1, 0, 0, 0}},
      {"reports before results",
       3,
       {{X, "x1"}, {R, "r1"}, {A, "a1"}, {A, "a2"}},
       {"x1", "a1", "a2"},
       {0, 1, 0, 0}},
      {"a state meets alarms", 2, {{A, "a1"}, {A, "a2"}, {S, "s1"}}, {"a1", "a2"}, {1, 0, 0, 0}},
      {"alarms only", 2, {{A, "a1"}, {A, "a2"}, {A, "a3"}}, {"a2", "a3"}, {0, 0, 0, 1}},
      {"long outage",
       4,
       {{S, "s1"},
        {A, "a1"},
        {S, "s2"},
        {R, "r1"},
        {S, "s3"},
        {A, "a2"},
        {S, "s4"},
        {A, "a3"},
        {S, "s5"}},
       {"a1", "r1", "a2", "a3"},
       {5, 0, 0, 0}},
      {"nothing held", 0, {{A, "a1"}, {S, "s1"}}, {}, {1, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutQueue q(c.limit);
    for (const auto& p : c.pushes) {
      q.push(p.kind, {"t", p.label, false});
      // Checked after each push, because the bound must hold between pushes and not just at the
      // end. With a limit of 0 even an alarm is dropped and counted.
      EXPECT_LE(q.size(), c.limit);
    }
    EXPECT_EQ(drain(q), c.left);
    EXPECT_EQ(q.dropped(), c.dropped);
    EXPECT_EQ(q.size(), 0u);
  }
}

TEST(MqttOutQueue, MessagesKeepTopicAndRetainAndTheBoundHoldsOverALongRun) {
  OutQueue q(1000);
  // Each tenth message is an alarm, which makes 1000 alarms and 9000 states, exactly as many
  // alarms as the queue has room for. The last alarm, 9990, takes the last place held by a state,
  // and the nine states after it are dropped on arrival.
  for (int i = 0; i < 10000; ++i) {
    q.push(i % 10 == 0 ? Kind::alarm : Kind::state,
           {"topic/" + std::to_string(i), std::to_string(i), i % 10 != 0});
    ASSERT_LE(q.size(), 1000u);
  }
  EXPECT_EQ(q.size(), 1000u);
  EXPECT_EQ(q.dropped()[static_cast<std::size_t>(Kind::state)], 9000u);
  EXPECT_EQ(q.dropped()[static_cast<std::size_t>(Kind::alarm)], 0u);
  // All 1000 alarms are kept, oldest first.
  const auto first = q.pop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->topic, "topic/0");
  EXPECT_EQ(first->payload, "0");
  EXPECT_FALSE(first->retain);
}

TEST(MqttCounters, EndLineAndLinkCountersNameEveryKind) {
  Counters c;
  c.sent = 12;
  c.queued = 3;
  c.in_flight = 1;
  // Same order as the enum: 4 states and 2 alarms. The summary names the kinds with a zero count
  // as well.
  c.dropped = {4, 0, 0, 2};
  c.connections = 2;
  c.attempts = 5;
  EXPECT_EQ(summary(c),
            "mqtt not connected, 12 sent, 3 queued, 1 in flight, dropped 4 state 0 report 0 "
            "result 2 alarm");
  const Json::Value v = to_json(c);
  EXPECT_FALSE(v["connected"].asBool());
  EXPECT_EQ(v["sent"].asUInt64(), 12u);
  EXPECT_EQ(v["connections"].asUInt64(), 2u);
  EXPECT_EQ(v["attempts"].asUInt64(), 5u);
  EXPECT_EQ(v["dropped"]["state"].asUInt64(), 4u);
  EXPECT_EQ(v["dropped"]["alarm"].asUInt64(), 2u);
}

}  // namespace
