#include <gtest/gtest.h>

#include <vector>

#include "link.h"
#include "reply.h"
#include "requests.h"

namespace {

using drelk_test::read;
using drelk_test::write1;
using drelk_test::write_n;
using host::Failure;
using host::Request;

// A request goes on the line as function code, address, then count or values.
TEST(LinkReply, RequestPdus) {
  // 784 is 0x0310, sent high byte first as 0x03, 0x10. The PDU carries neither the slave address
  // nor a checksum.
  EXPECT_EQ(host::request_pdu(read(784, 15)), (std::vector<uint8_t>{3, 0x03, 0x10, 0, 15}));
  EXPECT_EQ(host::request_pdu(write1(290, 265)), (std::vector<uint8_t>{6, 0x01, 0x22, 0x01, 0x09}));
  // After the count of 2 comes the byte count, 2 registers * 2 bytes = 4, then each value high
  // byte first.
  EXPECT_EQ(host::request_pdu(write_n(10, {1, 0x0203})),
            (std::vector<uint8_t>{16, 0, 10, 0, 2, 4, 0, 1, 2, 3}));
}

// Requests that cannot be framed are refused before they reach the line.
TEST(LinkReply, RequestProblems) {
  struct Case {
    Request request;
    // The cases sit at the edges: 65535 with count 1 ends on the last address, while count 2 would
    // need 65536. The last case claims 3 registers but carries 2 values.
    bool refused;
  } cases[] = {
      {read(0, 14), false},         {read(0, 0), true},
      {read(0, 126), true},         {read(65535, 1), false},
      {read(65535, 2), true},       {read(-1, 1), true},
      {write1(5, 300), false},      {write_n(10, {}), true},
      {write_n(10, {1, 2}), false}, {{Request::WriteMultiple, 10, 3, {1, 2}, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::describe(c.request) + " count " + std::to_string(c.request.count));
    // An empty problem text means the request is accepted, hence the negation.
    EXPECT_EQ(!host::request_problem(c.request).empty(), c.refused);
  }
}

// The device gets exactly the registers asked for, the echoed value of a
// single write and [16, count] of a multiple write; every other reply is a
// classified failure.
TEST(LinkReply, RepliesJudgedAgainstTheirRequest) {
  struct Case {
    const char* name;
    Request request;
    // The slave the reply came from, passed beside the PDU because the PDU does not hold it.
    int unit;
    std::vector<uint8_t> pdu;
    Failure failure;
    // Stays empty for each failure. A multiple write yields the function code and the echoed
    // count, so a count of 3 for 2 written values is still Failure::none and is left to the caller
    // to compare.
    std::vector<uint16_t> registers;
  } cases[] = {
      {"read", read(0, 2), 1, {3, 4, 0, 0x41, 0x12, 0x34}, Failure::none, {0x41, 0x1234}},
      {"short read", read(0, 2), 1, {3, 2, 0, 0x41}, Failure::bad_reply, {}},
      {"long read", read(0, 1), 1, {3, 4, 0, 1, 0, 2}, Failure::bad_reply, {}},
      {"odd byte count", read(0, 1), 1, {3, 3, 0, 1, 2}, Failure::bad_reply, {}},
      {"byte count beyond data", read(0, 2), 1, {3, 4, 0, 1}, Failure::bad_reply, {}},
      {"other slave", read(0, 1), 2, {3, 2, 0, 1}, Failure::wrong_slave, {}},
      {"exception", read(0, 1), 1, {0x83, 2}, Failure::exception, {}},
      {"other function", read(0, 1), 1, {4, 2, 0, 1}, Failure::bad_reply, {}},
      {"single echo", write1(290, 265), 1, {6, 0x01, 0x22, 0x01, 0x09}, Failure::none, {265}},
      // The value is the device's to judge: a write it did not confirm.
      {"single echo other value", write1(290, 265), 1, {6, 0x01, 0x22, 0, 7}, Failure::none, {7}},
      {"single echo other address",
       write1(290, 265),
       1,
       {6, 0x01, 0x23, 0x01, 0x09},
       Failure::bad_reply,
       {}},
      {"multiple echo", write_n(10, {1, 2}), 1, {16, 0, 10, 0, 2}, Failure::none, {16, 2}},
      {"multiple echo other count",
       write_n(10, {1, 2}),
       1,
       {16, 0, 10, 0, 3},
       Failure::none,
       {16, 3}},
      {"multiple echo other address",
       write_n(10, {1, 2}),
       1,
       {16, 0, 11, 0, 2},
       Failure::bad_reply,
       {}},
      {"truncated echo", write1(5, 1), 1, {6, 0, 5, 0}, Failure::bad_reply, {}},
      {"write exception", write1(5, 1), 1, {0x86, 4}, Failure::exception, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = host::check_reply(c.request, c.unit, c.pdu.data(), c.pdu.size());
    EXPECT_EQ(out.failure, c.failure) << "detail=" << out.detail;
    EXPECT_EQ(out.registers, c.registers);
    // The detail text is empty exactly when the outcome is a success.
    EXPECT_EQ(out.ok(), out.detail.empty());
  }
  // The temporary vector lives until the end of this statement, so its pointer is valid for the
  // call only. 0x83 is function 3 with the high bit 0x80 set, and the byte after it is the
  // exception code.
  auto ex = host::check_reply(read(0, 1), 1, std::vector<uint8_t>{0x83, 2}.data(), 2);
  EXPECT_EQ(ex.exception_code, 2);
  EXPECT_EQ(ex.detail, "exception 2 (illegal data address)");
}

// On a line without transaction identifiers, a whole frame that repeats
// another request's slave, function, count, address or value is a late
// reply to that one, dropped while the exchange waits on; this request's
// own reply, its exception, or a frame that answers nothing we ask is
// left to check_reply.
TEST(LinkReply, AFrameAnsweringAnotherRequestIsToldApart) {
  struct Case {
    const char* name;
    Request request;
    int unit;
    std::vector<uint8_t> pdu;
    bool another;
  } cases[] = {
      {"its read", read(288, 1), 1, {3, 2, 1, 0x18}, false},
      {"another slave's", read(288, 1), 2, {3, 2, 1, 0x18}, true},
      {"a read of another count", read(0, 14), 1, {3, 30, 0}, false},
      {"a read of 15 for one of 14", read(0, 14), 1, std::vector<uint8_t>(32, 0), true},
      {"its exception", read(0, 1), 1, {0x83, 2}, false},
      {"a write's exception", read(0, 1), 1, {0x86, 2}, true},
      {"a write's echo", read(0, 1), 1, {6, 0x01, 0x22, 0x01, 0x09}, true},
      {"a function never asked", read(0, 1), 1, {4, 2, 0, 1}, false},
      {"its echo", write1(290, 265), 1, {6, 0x01, 0x22, 0x01, 0x09}, false},
      {"an echo of another value", write1(290, 265), 1, {6, 0x01, 0x22, 0, 7}, true},
      {"an echo of another address", write1(290, 265), 1, {6, 0x01, 0x23, 0x01, 0x09}, true},
      {"a read for a write", write1(290, 265), 1, {3, 2, 0, 1}, true},
      {"a truncated echo", write1(5, 1), 1, {6, 0, 5, 0}, false},
      {"its multiple echo", write_n(10, {1, 2}), 1, {16, 0, 10, 0, 2}, false},
      {"a multiple echo of another count", write_n(10, {1, 2}), 1, {16, 0, 10, 0, 3}, true},
  };
  cases[3].pdu[0] = 3;
  cases[3].pdu[1] = 30;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::answers_another(c.request, c.unit, c.pdu.data(), c.pdu.size()), c.another);
  }
}

// Counters sort every outcome, exceptions by code.
TEST(LinkReply, CountersSortOutcomes) {
  host::LinkCounters c;
  // A default outcome is a success and is the one reply counted below.
  c.count({});
  c.count(host::Outcome::fail(Failure::timeout, "t"));
  c.count(host::Outcome::fail(Failure::exception, "e", 2));
  c.count(host::Outcome::fail(Failure::exception, "e", 2));
  c.count(host::Outcome::fail(Failure::exception, "e", 4));
  c.count(host::Outcome::fail(Failure::crc, "c"));
  c.count(host::Outcome::fail(Failure::wrong_slave, "w"));
  c.count(host::Outcome::fail(Failure::port, "p"));
  EXPECT_EQ(c.requests, 8u);
  EXPECT_EQ(c.replies, 1u);
  auto json = c.to_json();
  EXPECT_EQ(json["exceptions"]["2"].asUInt(), 2u);
  EXPECT_EQ(json["exceptions"]["4"].asUInt(), 1u);
  EXPECT_EQ(c.summary(),
            "requests 8, replies 1, timeouts 1, crc errors 1, exceptions 2 (code 2) 1 (code 4), "
            "wrong slave 1, bad replies 0, port errors 1, reconnects 0");
}

// The reopen back-off doubles from half a second and stops at half a minute.
TEST(LinkReply, ReopenBackOffGrowsToItsLimit) {
  // The index is the number of failures: 0 and 1 both give 500 ms, then each doubles. Seven would
  // give 32000, which is cut to 30000.
  const long expected[] = {500, 500, 1000, 2000, 4000, 8000, 16000, 30000, 30000};
  for (unsigned n = 0; n < std::size(expected); ++n) {
    EXPECT_EQ(host::reopen_delay(n).count(), expected[n]) << "failures=" << n;
  }
  // A huge failure count must still give the limit, so the doubling may not overflow or wrap on
  // its way there.
  EXPECT_EQ(host::reopen_delay(4000000000u).count(), 30000);
}

}  // namespace
