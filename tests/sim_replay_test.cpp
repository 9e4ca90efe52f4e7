// A captured line served back, with no line: each request gets the replies
// captured for the same bytes in capture order, after their delay divided
// by the speed; silence stays silence, a request never captured is unknown,
// and a TCP reply takes the transaction identifier of the request it now
// answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "replay.h"

namespace {

using namespace std::chrono_literals;
using Answer = sim::Replay::Answer;
using host::CapturedFrame;

CapturedFrame frame_of(int64_t time_us, bool reply, const std::vector<uint8_t>& bytes) {
  CapturedFrame f;
  f.time_us = time_us;
  f.reply = reply;
  f.slave = 1;
  f.set_bytes(bytes.data(), bytes.size());
  return f;
}

TEST(Replay, RequestsGetTheirCapturedAnswersInOrder) {
  const std::vector<uint8_t> a = {1, 3, 0, 0, 0, 1}, b = {1, 3, 0, 7, 0, 1};
  const auto crc = [](std::vector<uint8_t> f) {
    f.push_back(0xaa);  // the checksum is not compared: the server checked it
    f.push_back(0xbb);
    return f;
  };
  host::Capture capture;
  capture.kind = host::CaptureKind::rtu;
  capture.frames = {
      frame_of(1000, false, crc(a)),  frame_of(5000, true, {1, 3, 2, 0, 1, 9, 9}),
      frame_of(9000, false, crc(b)),  // left unanswered
      frame_of(20000, false, crc(a)), frame_of(21000, true, {1, 0x83, 4, 9, 9}),
  };
  sim::Replay replay(capture, 2);
  struct Case {
    const char* what;
    std::vector<uint8_t> request;
    Answer::What what_;
    std::vector<uint8_t> bytes;
    std::chrono::microseconds delay;
  };
  const Case cases[] = {
      {"the first a", a, Answer::reply, {1, 3, 2, 0, 1, 9, 9}, 2000us},
      {"b, silent", b, Answer::silence, {}, 0us},
      {"the second a", a, Answer::reply, {1, 0x83, 4, 9, 9}, 500us},
      {"a again: from the first", a, Answer::reply, {1, 3, 2, 0, 1, 9, 9}, 2000us},
      {"never captured", {2, 3, 0, 0, 0, 1}, Answer::unknown, {}, 0us},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer got = replay.answer(c.request);
    EXPECT_EQ(got.what, c.what_);
    EXPECT_EQ(got.bytes, c.bytes);
    EXPECT_EQ(got.delay, c.delay);
  }
}

TEST(Replay, ATcpReplyTakesTheRequestsTransaction) {
  host::Capture capture;
  capture.kind = host::CaptureKind::tcp;
  capture.frames = {frame_of(0, false, {0, 7, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}),
                    frame_of(100, true, {0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 42})};
  sim::Replay replay(capture, 1);
  const Answer got = replay.answer({0x12, 0x34, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1});
  EXPECT_EQ(got.what, Answer::reply);
  EXPECT_EQ(got.bytes, (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 5, 1, 3, 2, 0, 42}));
}

TEST(Replay, ACaptureWithNoRequestIsRefused) {
  host::Capture capture;
  capture.frames = {frame_of(0, true, {1, 3, 2, 0, 42, 0, 0})};
  EXPECT_THROW(sim::Replay(capture, 1), host::CaptureError);
}

}  // namespace
