// The simulated controller's answers, request by request, without a line:
// what a sound controller sends, and each fault's distortion of it.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "controller.h"
#include "faults.h"
#include "responder.h"
#include "trace.h"

namespace {

using sim::Fault;

std::vector<uint8_t> bytes(const std::string& hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

TEST(Responder, RepliesByRequestAndFault) {
  struct Case {
    const char* request;  // PDU, hex
    Fault fault;
    const char* reply;  // PDU, hex; null for none
    int unit;           // the reply's slave address
  } cases[] = {
      {"0300000002", Fault::none, "030400410001", 1},
      {"0300000000", Fault::none, "8303", 1},        // no register
      {"030000007e", Fault::none, "8303", 1},        // 126 registers
      {"03000e0001", Fault::none, "8302", 1},        // past the global block
      {"0601220109", Fault::none, "0601220109", 1},  // 290 = 265, a setting
      {"0600040001", Fault::none, "8602", 1},        // 4 is no setting
      {"10000a00020400010002", Fault::none, "10000a0002", 1},
      {"10000a0002030001", Fault::none, "9003", 1},  // byte count off
      {"0400000001", Fault::none, "8401", 1},        // no such function
      {"0300000002", Fault::drop, nullptr, 0},
      {"0300000002", Fault::exception, "8304", 1},
      {"0300000002", Fault::short_reply, "03020041", 1},
      {"0601220109", Fault::wrong_echo, "0601230109", 1},
      {"0300000002", Fault::wrong_slave, "030400410001", 2},
      {"0300000002", Fault::late, "030400410001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.request) + " " + sim::fault_name(c.fault));
    sim::Controller controller;
    controller.freeze(true);
    const auto request = bytes(c.request);
    const auto reply = sim::respond(1, request.data(), request.size(), controller, c.fault, 4);
    ASSERT_EQ(reply.has_value(), c.reply != nullptr);
    if (!reply) continue;
    EXPECT_EQ(host::hex(reply->pdu.data(), reply->pdu.size()), c.reply);
    EXPECT_EQ(reply->unit, c.unit);
    EXPECT_FALSE(reply->bad_crc);
  }
}

// A write lands even when its echo is distorted; a bad CRC is the frame's.
TEST(Responder, WriteLandsAndFramesCarryIt) {
  sim::Controller controller;
  const auto write = bytes("0601220109");
  sim::respond(1, write.data(), write.size(), controller, Fault::wrong_echo, 4);
  EXPECT_EQ(controller.get(290), 265);

  // The checksum of a well-known frame: 01 03 00 00 00 0a, C5 CD.
  sim::Reply known{1, bytes("030000000a"), false};
  EXPECT_EQ(host::hex(sim::rtu_frame(known).data(), 8), "01030000000ac5cd");
  known.bad_crc = true;
  EXPECT_NE(host::hex(sim::rtu_frame(known).data(), 8), "01030000000ac5cd");
  // TCP: the request's transaction, protocol 0, the length of unit and PDU.
  const auto header = bytes("12340000000601");
  EXPECT_EQ(host::hex(sim::tcp_frame(known, header.data()).data(), 12), "12340000000601030000000a");
}

}  // namespace

namespace {

// A controller that falls silent after some requests, and answers again
// after a number more when told to.
TEST(FaultPlan, SilenceBeginsAndEnds) {
  struct Case {
    long after;
    long silent_for;
    const char* dropped;  // per request from the first: x dropped, . answered
  };
  const Case cases[] = {
      {-1, -1, "........"}, {0, -1, "xxxxxxxx"}, {3, -1, "...xxxxx"},
      {3, 2, "...xx..."},   {0, 1, "x......."},  {3, 0, "........"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("silence after " + std::to_string(c.after) + ", for " +
                 std::to_string(c.silent_for));
    sim::FaultShares shares;
    shares.silence_after = c.after;
    shares.silent_for = c.silent_for;
    sim::FaultPlan plan(shares);
    std::string seen;
    for (std::size_t i = 0; i < std::strlen(c.dropped); ++i) {
      seen += plan.next(3) == sim::Fault::drop ? 'x' : '.';
    }
    EXPECT_EQ(seen, c.dropped);
  }
}

}  // namespace
