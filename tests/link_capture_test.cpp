// The capture's own units, with no line: the ring of the last frames, the
// frames as pcapng and read back (both link types), what a file that is no
// capture of ours gets, and the window of failures within a minute.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "capture_decode.h"
#include "capture_file.h"
#include "capture_ring.h"
#include "file_descriptor.h"
#include "line_capture.h"
#include "pcapng.h"
#include "workdir.h"

namespace {

using host::CapturedFrame;
using host::CaptureKind;
using host::Failure;

// Builds the frame as a capture would hold it. Callers pass the bytes as temporaries, so the frame
// must hold its own copy once this returns.
CapturedFrame frame_of(int64_t time_us, bool reply, int slave, Failure outcome,
                       const std::vector<uint8_t>& bytes) {
  CapturedFrame f;
  f.time_us = time_us;
  f.reply = reply;
  f.slave = slave;
  f.outcome = outcome;
  // Bytes past CapturedFrame::kMaxBytes are cut here, yet length still records the full count: 300
  // bytes in give length 300 and kept() equal to kMaxBytes.
  f.set_bytes(bytes.data(), bytes.size());
  return f;
}

// The frame's storage can be longer than what was put in it, so only the first kept() bytes are
// taken. Comparing the whole storage would bring the unused tail into the result.
std::vector<uint8_t> bytes_of(const CapturedFrame& f) {
  return {f.bytes.begin(), f.bytes.begin() + static_cast<long>(f.kept())};
}

// Makes a whole capture in memory: the header for the link type first, then one block a frame in
// the order given. The tests read the result back with read_pcapng or damage it on purpose.
std::vector<uint8_t> file_of(CaptureKind kind, const host::CaptureClock& clock,
                             const std::vector<CapturedFrame>& frames) {
  auto bytes = host::pcapng_header(kind);
  // One stream serves all frames of the file, as pcapng_frame takes it by name on each call and
  // may carry state from one frame to the next. A new one for each frame would lose that.
  host::TcpStream stream;
  uint8_t block[host::kMaxFrameBlock];
  for (const auto& f : frames) {
    // The block buffer is reused, so only its first n bytes belong to this frame; the rest may be
    // left over from a longer one before.
    const std::size_t n = host::pcapng_frame(kind, clock, stream, f, block);
    bytes.insert(bytes.end(), block, block + n);
  }
  return bytes;
}

TEST(CaptureRing, KeepsTheLastFramesOldestFirst) {
  // Times are the push indexes, which makes the held ones easy to work out. Capacity 3 with 7
  // pushed sees times 0 to 6, keeps 4, 5 and 6, and has overwritten 7 - 3 = 4.
  struct Case {
    std::size_t capacity, pushed;
    std::vector<int64_t> held;  // times, oldest first
    uint64_t overwritten;
  };
  const Case cases[] = {
      {3, 0, {}, 0}, {3, 2, {0, 1}, 0}, {3, 3, {0, 1, 2}, 0}, {3, 7, {4, 5, 6}, 4}, {1, 5, {4}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("capacity " + std::to_string(c.capacity) + ", pushed " + std::to_string(c.pushed));
    host::CaptureRing ring(c.capacity);
    for (std::size_t i = 0; i < c.pushed; ++i) {
      ring.push(frame_of(static_cast<int64_t>(i), false, 1, Failure::none, {1}));
    }
    std::vector<int64_t> held;
    // at(0) is the oldest frame held and at(size() - 1) the newest, also after the ring has
    // wrapped.
    for (std::size_t i = 0; i < ring.size(); ++i) held.push_back(ring.at(i).time_us);
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(ring.overwritten(), c.overwritten);
  }
}

// A site runs for years: a frame taken, and made a block of the file,
// costs no memory of its own.
TEST(CaptureRing, AFrameAllocatesNothing) {
  host::CaptureRing ring(4);
  // Longer than a frame can keep, so the cut path is measured too. The ring, the frame and the
  // block are all made before the count is taken; only push and pcapng_frame fall inside it.
  const auto f = frame_of(1, true, 1, Failure::crc, std::vector<uint8_t>(300, 7));
  uint8_t block[host::kMaxFrameBlock];
  host::TcpStream stream;
  const auto before = drelk_test::alloc_counts();
  // A hundred pushes into four slots cover both filling the ring and overwriting it.
  for (int i = 0; i < 100; ++i) {
    ring.push(f);
    host::pcapng_frame(CaptureKind::tcp, {}, stream, f, block);
  }
  EXPECT_EQ(drelk_test::alloc_counts().blocks, before.blocks);
  // With four slots all filled, index 3 is the newest frame.
  EXPECT_EQ(ring.at(3).length, 300u);
  EXPECT_EQ(ring.at(3).kept(), CapturedFrame::kMaxBytes);
}

// Frames of mixed lengths are kept packed: the last ones, in order and
// whole (one or two fewer than the capacity while their lengths vary), in
// the memory their own bytes take, not the longest frame's.
TEST(CaptureRing, FramesOfMixedLengthsArePackedInOrder) {
  struct Case {
    const char* what;
    std::vector<std::size_t> lengths;  // pushed in turn, over and over
  };
  const Case cases[] = {
      {"a read and its reply", {8, 33}},
      {"short and longest", {1, 300, 8}},
      {"all of one length", {8}},
      {"growing", {5, 50, 100, 150, 200, 260}},
  };
  constexpr std::size_t kCapacity = 200, kPushed = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::CaptureRing ring(kCapacity);
    std::size_t longest = 0;
    for (std::size_t i = 0; i < kPushed; ++i) {
      const std::size_t length = c.lengths[i % c.lengths.size()];
      longest = std::max(longest, std::min(length, CapturedFrame::kMaxBytes));
      ring.push(frame_of(static_cast<int64_t>(i), i % 2, 1, Failure::none,
                         std::vector<uint8_t>(length, static_cast<uint8_t>(i))));
    }
    ASSERT_GE(ring.size(), kCapacity - 2);
    for (std::size_t i = 0; i < ring.size(); ++i) {
      const auto f = ring.at(i);
      const std::size_t n = kPushed - ring.size() + i;  // the frame's number
      ASSERT_EQ(f.time_us, static_cast<int64_t>(n));
      ASSERT_EQ(f.length, c.lengths[n % c.lengths.size()]);
      ASSERT_EQ(bytes_of(f), std::vector<uint8_t>(f.kept(), static_cast<uint8_t>(n)));
    }
    EXPECT_EQ(ring.overwritten(), kPushed - ring.size());
    EXPECT_LE(ring.touched(), (kCapacity + 2) * (24 + longest));
  }
}

// The default ring of a line's usual frames (a read of a dozen registers
// and its reply) touches a tenth of what its longest frames would take.
TEST(CaptureRing, TheDefaultRingTakesWhatItsFramesTake) {
  host::CaptureRing ring;
  const auto request = frame_of(1, false, 1, Failure::none, std::vector<uint8_t>(8, 1));
  const auto reply = frame_of(2, true, 1, Failure::none, std::vector<uint8_t>(29, 2));
  for (std::size_t i = 0; i < 3 * ring.capacity(); ++i) ring.push(i % 2 ? reply : request);
  std::printf("ring of %zu frames: %zu bytes touched of %zu\n", ring.size(), ring.touched(),
              host::CaptureRing::bytes_for(ring.capacity()));
  EXPECT_LT(ring.touched(), host::CaptureRing::bytes_for(ring.capacity()) / 6);
}

// Every frame comes back as it went: its bytes, time, direction, slave and
// outcome, under either link type.
TEST(Pcapng, FramesComeBackAsTheyWent) {
  const host::CaptureClock clock{1'700'000'000'000'000, 5'000};
  // The first byte of each frame is its slave, matching the slave field. A request can carry an
  // outcome as well: the timeout stands on the frame that was sent, since no reply exists to hold
  // it.
  const std::vector<CapturedFrame> rtu = {
      frame_of(5'000, false, 1, Failure::none, {1, 3, 0, 0, 0, 1, 0x84, 0x0a}),
      frame_of(9'100, true, 1, Failure::none, {1, 3, 2, 0, 42, 0x38, 0x5b}),
      frame_of(20'000, false, 2, Failure::timeout, {2, 3, 1, 0x10, 0, 15, 0, 0}),
      frame_of(30'000, true, 1, Failure::crc, {1, 3, 2, 0, 42, 0, 0}),
      frame_of(40'000, true, 1, Failure::exception, {1, 0x83, 2, 0xc0, 0xf1}),
  };
  // Each frame opens with transaction, protocol, length and unit. The length counts the unit and
  // what follows: 6 in the first is the unit and five PDU bytes, 3 in the last is the unit 9, 0x83
  // and 2.
  const std::vector<CapturedFrame> tcp = {
      frame_of(5'000, false, 1, Failure::none, {0, 7, 0, 0, 0, 6, 1, 3, 0, 0, 0, 1}),
      frame_of(6'000, true, 1, Failure::none, {0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 42}),
      frame_of(7'000, true, 9, Failure::bad_reply, {0, 8, 0, 0, 0, 3, 9, 0x83, 2}),
  };
  const struct {
    CaptureKind kind;
    const std::vector<CapturedFrame>& frames;
  } cases[] = {{CaptureKind::rtu, rtu}, {CaptureKind::tcp, tcp}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind == CaptureKind::rtu ? "rtu" : "tcp");
    const auto read = host::read_pcapng(file_of(c.kind, clock, c.frames));
    EXPECT_EQ(read.kind, c.kind);
    // Fatal on purpose: the loop below indexes read.frames by the count of c.frames and would run
    // past its end if fewer came back.
    ASSERT_EQ(read.frames.size(), c.frames.size());
    for (std::size_t i = 0; i < c.frames.size(); ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const auto& got = read.frames[i];
      const auto& want = c.frames[i];
      EXPECT_EQ(bytes_of(got), bytes_of(want));
      // The file holds wall time while the frames were made with the capture's own time, so the
      // expected value goes through the clock first.
      EXPECT_EQ(got.time_us, clock.wall_of(want.time_us));
      EXPECT_EQ(got.reply, want.reply);
      EXPECT_EQ(got.slave, want.slave);
      EXPECT_EQ(got.outcome, want.outcome);
    }
  }
}

// A frame longer than any Modbus frame keeps its first bytes and its length.
TEST(Pcapng, AnOverlongFrameKeepsItsLength) {
  const auto f = frame_of(1, true, 1, Failure::bad_reply, std::vector<uint8_t>(400, 1));
  const auto read = host::read_pcapng(file_of(CaptureKind::rtu, {}, {f}));
  ASSERT_EQ(read.frames.size(), 1u);
  EXPECT_EQ(read.frames[0].length, 400u);
  EXPECT_EQ(read.frames[0].kept(), CapturedFrame::kMaxBytes);
}

// What no capture of ours is: one line each.
TEST(Pcapng, WhatIsNoCaptureIsToldInOneLine) {
  const auto good =
      file_of(CaptureKind::rtu, {}, {frame_of(1, false, 1, Failure::none, {1, 3, 0, 0, 0, 1})});
  auto other_link = good;
  // The section header takes 28 bytes and the interface block follows it, with its link type 8
  // bytes in. The field is little-endian, so setting its low byte turns 147 into 1.
  other_link[28 + 8] = 1;  // the interface's link type: Ethernet
  auto big_endian = good;
  // Reverses the four bytes of the byte-order magic at offset 8, which is what tells a reader the
  // file's endianness. The other fields stay as they were, so the refusal must come from the magic
  // alone.
  std::swap(big_endian[8], big_endian[11]);
  std::swap(big_endian[9], big_endian[10]);
  const std::string text = "hello, this is no capture at all\n";
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string message;
  };
  // The offset in a truncation message is where the cut block starts, not where the file ends. The
  // header's 28 bytes and the interface's 20 put the first frame at 48; a cut at 20 falls inside
  // the header, which starts at 0. Exactly 28 bytes is a whole header with nothing after it, hence
  // the last case.
  const Case cases[] = {
      {"empty", {}, "not a pcapng capture"},
      {"text", {text.begin(), text.end()}, "not a pcapng capture"},
      {"cut in a frame", {good.begin(), good.end() - 5}, "truncated at byte 48"},
      {"cut in the header", {good.begin(), good.begin() + 20}, "truncated at byte 0"},
      {"ethernet", other_link, "link type 1 is neither modbus rtu (147) nor raw ipv4 (101)"},
      {"big-endian", big_endian, "not a little-endian pcapng capture"},
      {"no interface", {good.begin(), good.begin() + 28}, "a capture without an interface"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      host::read_pcapng(c.bytes);
      // Reached only if the read returned without throwing, which is a failure in every case here.
      ADD_FAILURE() << "read";
    } catch (const host::CaptureError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
  }
}

// N failures within a minute, and only then.
TEST(FailureWindow, FiresAtTheNthFailureWithinAMinute) {
  constexpr int64_t s = 1'000'000;
  struct Case {
    const char* what;
    unsigned threshold;
    std::vector<int64_t> times;
    int fires_at;  // index of the failure that fires; -1 none
  };
  // The minute is open at its end: 0 to 59 s holds three failures and fires, while 0 to 60 s is
  // exactly a minute and does not. In the last case the failure at 0 has aged out by 80 s, so 70,
  // 80 and 90 s make the three and index 3 fires.
  const Case cases[] = {
      {"one of one", 1, {5 * s}, 0},
      {"three in a minute", 3, {0, 10 * s, 59 * s}, 2},
      {"three spread over more", 3, {0, 30 * s, 60 * s, 200 * s}, -1},
      {"the later three", 3, {0, 70 * s, 80 * s, 90 * s}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drelk_host::FailureWindow window(c.threshold);
    int fired = -1;
    for (std::size_t i = 0; i < c.times.size(); ++i) {
      // add stands first in the condition so that each failure enters the window even after one
      // has fired; fired keeps the first index only.
      if (window.add(c.times[i]) && fired < 0) fired = static_cast<int>(i);
    }
    EXPECT_EQ(fired, c.fires_at);
  }
}

// What each kind of frame reads as, both ways and both framings.
TEST(CaptureDecode, EachFrameReadsAsOneLine) {
  constexpr int64_t t = 1'797'639'687'562'288;  // 2026-12-19T00:21:27.562288Z
  struct Case {
    const char* what;
    CaptureKind kind;
    bool reply;
    Failure outcome;
    std::vector<uint8_t> bytes;
    std::string line;  // after the time
  };
  // Registers are two bytes, high byte first: 1, 0x22 is address 290 and 1, 9 is value 265. The
  // last two bytes of an RTU frame are its checksum and never values, so the reply cut short,
  // which announces 4 bytes, has only 0, 10 left and reads as count 1. The noise case takes its
  // slave from the frame's field, as its one byte is 0xff.
  const Case cases[] = {
      {"a read",
       CaptureKind::rtu,
       false,
       Failure::none,
       {1, 3, 0, 0, 0, 14, 0, 0},
       "sent slave 1 function 3 address 0 count 14 ok"},
      {"its reply, with its request's address",
       CaptureKind::rtu,
       true,
       Failure::none,
       {1, 3, 4, 0, 10, 0, 20, 0, 0},
       "received slave 1 function 3 address 7 count 2 values [10, 20] ok"},
      {"a single write",
       CaptureKind::rtu,
       false,
       Failure::none,
       {1, 6, 1, 0x22, 1, 9, 0, 0},
       "sent slave 1 function 6 address 290 values [265] ok"},
      {"a multiple write",
       CaptureKind::rtu,
       false,
       Failure::none,
       {1, 16, 0, 10, 0, 2, 4, 0, 1, 0, 2, 0, 0},
       "sent slave 1 function 16 address 10 count 2 values [1, 2] ok"},
      {"its reply",
       CaptureKind::rtu,
       true,
       Failure::none,
       {1, 16, 0, 10, 0, 2, 0, 0},
       "received slave 1 function 16 address 10 count 2 ok"},
      {"an exception",
       CaptureKind::rtu,
       true,
       Failure::exception,
       {1, 0x83, 2, 0, 0},
       "received slave 1 function 131 exception 2 exception"},
      {"a bad checksum",
       CaptureKind::rtu,
       true,
       Failure::crc,
       {1, 3, 2, 0, 42, 0, 0},
       "received slave 1 function 3 address 7 count 1 values [42] crc"},
      {"a request left unanswered",
       CaptureKind::rtu,
       false,
       Failure::timeout,
       {1, 3, 0, 7, 0, 1, 0, 0},
       "sent slave 1 function 3 address 7 count 1 timeout"},
      {"noise", CaptureKind::rtu, true, Failure::crc, {0xff}, "received slave 1 no function crc"},
      {"a read reply cut short",
       CaptureKind::rtu,
       true,
       Failure::bad_reply,
       {1, 3, 4, 0, 10, 0, 0},
       "received slave 1 function 3 address 7 count 1 values [10] bad_reply"},
      {"a TCP read",
       CaptureKind::tcp,
       false,
       Failure::none,
       {0, 7, 0, 0, 0, 6, 1, 3, 1, 0, 0, 15},
       "sent slave 1 function 3 address 256 count 15 ok"},
      {"a TCP reply",
       CaptureKind::tcp,
       true,
       Failure::none,
       {0, 7, 0, 0, 0, 5, 1, 3, 2, 0, 42},
       "received slave 1 function 3 address 7 count 1 values [42] ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto f = frame_of(t, c.reply, 1, c.outcome, c.bytes);
    // The 7 is the address of the request being answered. A read reply carries none, so its line
    // shows 7; requests and write replies show the address in their own bytes, and the exception
    // shows none.
    EXPECT_EQ(drelk_host::frame_line(drelk_host::view_of(c.kind, f, 7)),
              "2026-12-19T00:21:27.562288Z " + c.line);
  }
}

// A file that takes no more (a full disk; here the file size limit) is told
// once, its frames are dropped and counted, and nothing else stops; once it
// takes writes again the frames go on, a whole capture still.
TEST(CaptureFile, AFullDiskIsToldOnceAndTheFramesGoOn) {
  drelk_test::ScopedWorkDir dir;
  std::vector<std::string> told;
  // The callback holds told by reference, so told is declared first and outlives the file.
  drelk_host::CaptureFile file("line.pcapng", CaptureKind::rtu, {}, 0, 1,
                               [&](const std::string& line) { told.push_back(line); });
  const auto f = frame_of(1, false, 1, Failure::none, {1, 3, 0, 0, 0, 14, 0, 0});
  const auto exchange = [&] {
    file.write(f);
    // Flushed after each frame so that a write meets the size limit while it is in force, and so
    // that the file can be read below while still open.
    file.flush();
  };
  for (int i = 0; i < 10; ++i) exchange();
  rlimit old{};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, the write
  // fails with an error instead, as on a full disk. It is set before the limit drops and restored
  // only after the limit is lifted.
  const auto old_signal = signal(SIGXFSZ, SIG_IGN);
  rlimit full = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be set again without
  // privileges.
  full.rlim_cur = 1024;
  setrlimit(RLIMIT_FSIZE, &full);
  for (int i = 0; i < 20; ++i) exchange();
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, old_signal);
  for (int i = 0; i < 5; ++i) exchange();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "capture line.pcapng: File too large; frames dropped until it takes them again");
  EXPECT_GT(file.dropped(), 0u);
  std::ifstream in("line.pcapng", std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  // A frame cut by the limit would leave the file unreadable past it.
  const auto read = host::read_pcapng(bytes);
  // Of the 10 + 20 + 5 frames written, each is either in the file or counted as dropped; none is
  // lost silently or counted twice.
  EXPECT_EQ(read.frames.size() + file.dropped(), 35u);
}

}  // namespace

namespace captures {

// Two sections end to end, as `cat a.pcapng b.pcapng` makes them.
std::vector<uint8_t> joined(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  auto bytes = a;
  bytes.insert(bytes.end(), b.begin(), b.end());
  return bytes;
}

// What a reader makes of `bytes`, read to the end.
struct Read {
  std::size_t frames = 0;
  std::string stop;
  bool torn = false;
  uint64_t offset = 0;
};
Read read_of(const std::vector<uint8_t>& bytes) {
  host::CaptureBytes source(bytes);
  host::PcapngReader reader(source);
  Read read;
  read.frames = reader.skip_to_end();
  read.stop = reader.stop();
  read.torn = reader.torn();
  read.offset = reader.offset();
  return read;
}

const CapturedFrame kRequest =
    frame_of(10, false, 1, Failure::none, {1, 3, 0, 0, 0, 1, 0x84, 0x0a});
const CapturedFrame kReply = frame_of(20, true, 1, Failure::none, {1, 3, 2, 0, 7, 0xf9, 0x86});

}  // namespace captures

// Files joined end to end are one capture: every section's frames, each
// section with its own interface, of either link type.
TEST(PcapngReader, ReadsEverySection) {
  using captures::kReply;
  using captures::kRequest;
  const auto rtu = file_of(CaptureKind::rtu, {}, {kRequest, kReply});
  const auto tcp = file_of(CaptureKind::tcp, {}, {kRequest});
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<CaptureKind> kinds;  // of the frames read
  };
  const Case cases[] = {
      {"rtu twice",
       captures::joined(rtu, rtu),
       {CaptureKind::rtu, CaptureKind::rtu, CaptureKind::rtu, CaptureKind::rtu}},
      {"rtu then tcp",
       captures::joined(rtu, tcp),
       {CaptureKind::rtu, CaptureKind::rtu, CaptureKind::tcp}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    host::CaptureBytes source(c.bytes);
    host::PcapngReader reader(source);
    CapturedFrame f;
    CaptureKind kind;
    std::vector<CaptureKind> kinds;
    while (reader.next(f, kind)) {
      kinds.push_back(kind);
      EXPECT_EQ(bytes_of(f), bytes_of(f.reply ? kReply : kRequest));
    }
    EXPECT_EQ(reader.stop(), "");
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(reader.offset(), c.bytes.size());
  }
  EXPECT_EQ(host::read_pcapng(captures::joined(rtu, rtu)).frames.size(), 4u);
  EXPECT_THROW(host::read_pcapng(captures::joined(rtu, tcp)), host::CaptureError);
}

// A capture cut at any byte (a power cut while it was written) reads up to
// its last whole block and says where it stopped; only a cut before its
// first section header is whole is no capture at all.
TEST(PcapngReader, ACutCaptureReadsToItsLastWholeBlock) {
  using captures::kReply;
  using captures::kRequest;
  const auto one = file_of(CaptureKind::rtu, {}, {kRequest, kReply});
  const auto whole = captures::joined(one, file_of(CaptureKind::tcp, {}, {kRequest, kReply}));
  // Where each block ends, and the frames read by then.
  std::vector<std::pair<std::size_t, std::size_t>> ends;
  for (std::size_t at = 0, frames = 0; at < whole.size();) {
    const std::size_t length = whole[at + 4] | whole[at + 5] << 8;
    if (whole[at] == 6) ++frames;  // an enhanced packet block
    at += length;
    ends.emplace_back(at, frames);
  }
  const std::size_t section_header = ends[0].first;
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    const auto read = captures::read_of({whole.begin(), whole.begin() + static_cast<long>(cut)});
    std::size_t whole_end = 0, whole_frames = 0;
    for (const auto& [end, n] : ends) {
      if (end <= cut) std::tie(whole_end, whole_frames) = std::tie(end, n);
    }
    const bool boundary = whole_end == cut;
    ASSERT_EQ(read.frames, whole_frames) << "cut at " << cut;
    ASSERT_EQ(read.offset, whole_end) << "cut at " << cut;
    if (cut < section_header) {
      ASSERT_FALSE(read.torn) << "cut at " << cut;
      ASSERT_NE(read.stop, "") << "cut at " << cut;
    } else if (boundary) {
      // A cut between blocks leaves a whole capture (one without an
      // interface yet aside).
      ASSERT_TRUE(read.stop.empty() || cut == section_header) << "cut at " << cut;
    } else {
      ASSERT_TRUE(read.torn) << "cut at " << cut;
      ASSERT_EQ(read.stop, "truncated at byte " + std::to_string(whole_end)) << "cut at " << cut;
    }
  }
}

// A block that is none ends the reading where it begins, in one line, and
// no block, however long it says it is, takes more than the longest read.
TEST(PcapngReader, ABadBlockStopsTheReadingThere) {
  const auto good = file_of(CaptureKind::rtu, {}, {captures::kRequest});
  const auto with_length = [&](uint32_t length) {
    auto bytes = good;
    for (int i = 0; i < 4; ++i) bytes[48 + 4 + i] = static_cast<uint8_t>(length >> (8 * i));
    return bytes;
  };
  auto other_end = good;
  other_end[good.size() - 4] ^= 4;
  // The interface block repeated past the most a section may have.
  auto interfaces = good;
  interfaces.resize(48);
  for (std::size_t i = 0; i < host::PcapngReader::kMaxInterfaces; ++i) {
    interfaces.insert(interfaces.end(), good.begin() + 28, good.begin() + 48);
  }
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::string stop;
    uint64_t offset;  // where the reading stopped
  };
  const Case cases[] = {
      {"length 7", with_length(7), "a block of impossible length 7 at byte 48", 48},
      {"length 4 GB", with_length(0xfffffffc),
       "a block of 4294967292 bytes, longer than any read, at byte 48", 48},
      {"two lengths", other_end, "a block whose two lengths differ at byte 48", 48},
      {"interfaces", interfaces, "a section of more than 1024 interfaces at byte 20508", 20508},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto read = captures::read_of(c.bytes);
    EXPECT_EQ(read.frames, 0u);
    EXPECT_EQ(read.stop, c.stop);
    EXPECT_FALSE(read.torn);
    EXPECT_EQ(read.offset, c.offset);
  }
}

namespace captures {

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t frames_in(const std::string& path) {
  return host::read_pcapng(file_bytes(path)).frames.size();
}

// Writes held to `bytes` for the time it lives (the file size limit).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_signal_(signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    signal(SIGXFSZ, old_signal_);
  }

 private:
  rlimit old_{};
  void (*old_signal_)(int);
};

}  // namespace captures

// A disk full before the file's header went out: the file still begins
// with one once it takes writes again.
TEST(CaptureFile, AFileCutBeforeItsHeaderBeginsWithOne) {
  drelk_test::ScopedWorkDir dir;
  std::vector<std::string> told;
  drelk_host::CaptureFile file("line.pcapng", CaptureKind::rtu, {}, 0, 1,
                               [&](const std::string& line) { told.push_back(line); });
  {
    const captures::FileSizeLimit full(40);  // less than the header
    file.write(captures::kRequest);
    file.flush();
  }
  for (int i = 0; i < 3; ++i) {
    file.write(captures::kRequest);
    file.flush();
  }
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(captures::frames_in("line.pcapng"), 3u);
}

// A rotation that cannot rename (FILE.1 a directory with files in it) is
// told once, and every frame stays in FILE, a whole capture.
TEST(CaptureFile, ARotationThatCannotRenameLosesNothing) {
  drelk_test::ScopedWorkDir dir;
  std::filesystem::create_directories("line.pcapng.1/in");
  std::vector<std::string> told;
  {
    drelk_host::CaptureFile file("line.pcapng", CaptureKind::rtu, {}, 2000, 1,
                                 [&](const std::string& line) { told.push_back(line); });
    for (int i = 0; i < 200; ++i) file.write(captures::kRequest);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "capture line.pcapng: cannot rotate line.pcapng to line.pcapng.1: Is a directory; "
            "the capture goes on in line.pcapng");
  EXPECT_EQ(captures::frames_in("line.pcapng"), 200u);
}

// A restart on the same FILE keeps the last run's frames: FILE goes to
// FILE.1 first, or, when it cannot, the new run's section follows them.
TEST(CaptureFile, ARestartKeepsTheLastRunsFrames) {
  struct Case {
    const char* what;
    bool blocked;  // FILE.1 cannot be replaced
    std::size_t in_file, in_first;
  };
  const Case cases[] = {
      {"rotated", false, 2, 3},
      {"appended", true, 5, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drelk_test::ScopedWorkDir dir;
    if (c.blocked) std::filesystem::create_directories("line.pcapng.1/in");
    const auto run = [](int frames, std::size_t cut) {
      {
        drelk_host::CaptureFile file("line.pcapng", CaptureKind::rtu, {}, 0, 1,
                                     [](const std::string&) {});
        for (int i = 0; i < frames; ++i) file.write(captures::kRequest);
      }
      // What a power cut in the last block leaves.
      std::filesystem::resize_file("line.pcapng", std::filesystem::file_size("line.pcapng") - cut);
    };
    run(4, 5);  // the last frame torn
    run(2, 0);
    EXPECT_EQ(captures::frames_in("line.pcapng"), c.in_file);
    if (!c.blocked) {
      // The torn tail stays as it was: read up to its last whole block.
      const auto read = captures::read_of(captures::file_bytes("line.pcapng.1"));
      EXPECT_TRUE(read.torn);
      EXPECT_EQ(read.frames, c.in_first);
    }
  }
}

// However many times the ring is asked for, the last --capture-files of
// its files are kept, the newest as -1; a name that cannot be moved on
// stops the write, told, and overwrites nothing.
TEST(LineCapture, TheRingsFilesAreBounded) {
  drelk_test::ScopedWorkDir dir;
  drelk_host::CaptureOptions options;
  options.files = 3;
  options.ring = 50;
  std::vector<std::string> told;
  drelk_host::LineCapture capture(CaptureKind::rtu, options, "t",
                                  [&](const std::string& line) { told.push_back(line); });
  for (int dump = 1; dump <= 10; ++dump) {
    capture.frame(captures::kRequest);  // one frame more each time
    ASSERT_EQ(capture.write_ring(), "t.ring-1.pcapng");
  }
  std::vector<std::size_t> frames;
  for (const auto* name : {"t.ring-1.pcapng", "t.ring-2.pcapng", "t.ring-3.pcapng"}) {
    frames.push_back(captures::frames_in(name));
  }
  EXPECT_EQ(frames, (std::vector<std::size_t>{10, 9, 8}));
  EXPECT_FALSE(std::filesystem::exists("t.ring-4.pcapng"));
  std::filesystem::remove("t.ring-3.pcapng");
  std::filesystem::create_directories("t.ring-3.pcapng/in");
  told.clear();
  EXPECT_EQ(capture.write_ring(), "");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0],
            "cannot write the capture ring to t.ring-1.pcapng: cannot rotate t.ring-2.pcapng to "
            "t.ring-3.pcapng: Is a directory");
  EXPECT_EQ(captures::frames_in("t.ring-1.pcapng"), 10u);
}

// --decode of a capture cut at every byte: the lines of its whole frames,
// then one line saying where it stopped; status 0 once its section header
// is whole (a power cut's tail), 1 before.
TEST(CaptureDecode, ACaptureCutAnywherePrintsItsWholeFrames) {
  drelk_test::ScopedWorkDir dir;
  const auto whole =
      file_of(CaptureKind::rtu, {}, {captures::kRequest, captures::kReply, captures::kRequest});
  for (std::size_t cut = 0; cut <= whole.size(); ++cut) {
    {
      std::ofstream out("cut.pcapng", std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(whole.data()), static_cast<long>(cut));
    }
    const auto read = captures::read_of({whole.begin(), whole.begin() + static_cast<long>(cut)});
    host::FileDescriptor out(::open("lines", O_WRONLY | O_CREAT | O_TRUNC, 0644));
    std::ostringstream messages;
    const int status = drelk_host::decode_capture("cut.pcapng", false, out.get(), messages);
    const auto lines = captures::file_bytes("lines");
    const std::string said = messages.str();
    ASSERT_EQ(static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n')), read.frames)
        << "cut at " << cut;
    ASSERT_EQ(std::count(said.begin(), said.end(), '\n'), read.stop.empty() ? 0 : 1)
        << "cut at " << cut << ": " << said;
    ASSERT_EQ(status, read.stop.empty() || read.torn ? 0 : 1) << "cut at " << cut << ": " << said;
  }
}
