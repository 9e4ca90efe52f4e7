// A captured line served back, with no line: each request gets the replies
// captured for the same bytes in capture order, after their delay divided
// by the speed; silence stays silence, a request never captured is unknown,
// and a TCP reply takes the transaction identifier of the request it now
// answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "replay.h"
#include "workdir.h"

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

// A capture as a file: its frames, written as the host writes them.
std::string capture_of(const std::vector<CapturedFrame>& frames) {
  const auto header = host::pcapng_header(host::CaptureKind::rtu);
  std::string bytes(header.begin(), header.end());
  host::TcpStream stream;
  uint8_t block[host::kMaxFrameBlock];
  for (const auto& f : frames) {
    const std::size_t n = host::pcapng_frame(host::CaptureKind::rtu, {}, stream, f, block);
    bytes.append(reinterpret_cast<const char*>(block), n);
  }
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Files joined end to end are served whole: every section's exchanges;
// one cut short (a power cut) up to its last whole frame, and said.
TEST(Replay, EverySectionOfAFileIsServed) {
  drelk_test::ScopedWorkDir dir;
  const std::vector<uint8_t> a = {1, 3, 0, 0, 0, 1, 0x84, 0x0a}, b = {1, 3, 0, 7, 0, 1, 0x35, 0xcb};
  const auto first = capture_of({frame_of(0, false, a), frame_of(900, true, {1, 3, 2, 0, 1})});
  const auto second = capture_of({frame_of(0, false, b), frame_of(500, true, {1, 3, 2, 0, 2})});
  write_file("joined.pcapng", first + second);
  write_file("cut.pcapng", first + second.substr(0, second.size() - 6));
  auto joined = sim::Replay::from_file("joined.pcapng", 1);
  EXPECT_EQ(joined.exchanges(), 2u);
  EXPECT_EQ(joined.answer({1, 3, 0, 7, 0, 1}).bytes, (std::vector<uint8_t>{1, 3, 2, 0, 2}));
  EXPECT_EQ(joined.note(), "");
  auto cut = sim::Replay::from_file("cut.pcapng", 1);
  EXPECT_EQ(cut.exchanges(), 2u);  // the second request whole, its reply cut
  EXPECT_EQ(cut.answer({1, 3, 0, 7, 0, 1}).what, Answer::silence);
  const auto up_to_reply = first.size() + capture_of({frame_of(0, false, b)}).size();
  EXPECT_EQ(cut.note(), "cut.pcapng: truncated at byte " + std::to_string(up_to_reply));
}

// What is no capture file is refused in one line naming it, and a FIFO
// with no writer never holds the start.
TEST(Replay, WhatIsNoCaptureFileIsRefused) {
  drelk_test::ScopedWorkDir dir;
  std::filesystem::create_directory("dir");
  ASSERT_EQ(mkfifo("fifo", 0644), 0);
  struct Case {
    const char* path;
    std::string message;
  };
  const Case cases[] = {
      {"dir", "cannot read dir: a directory, not a capture"},
      {"fifo", "cannot read fifo: not a regular file"},
      {"absent", "cannot read absent: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      sim::Replay::from_file(c.path, 1);
      ADD_FAILURE() << "read";
    } catch (const host::CaptureError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

}  // namespace
