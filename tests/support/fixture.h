// A drelk device on the recording backend, with helpers to feed replies and
// read the trace. Device tests derive from DeviceTest.
#pragma once

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "device_host.h"
#include "drelk.h"
#include "log_lines.h"
#include "recording_backend.h"
#include "system.h"
#include "trace.h"

namespace drelk_test {

// Register values the fake controller answers with; absent registers read 0.
using Registers = std::map<int, uint16_t>;

// Answers a request from a register map as the host would hand it over:
// the registers read, the echoed value of a single write, 16 and the count
// of a multiple write.
std::vector<uint16_t> answer(const host::Request& request, const Registers& registers);

// Registers of a record built for a test: record field offsets 4 to 111 map
// back to the addresses they are polled from for the given unit and meter.
Registers registers_for(const drelk_Data_t& record, int unit, int meter);

class DeviceTest : public ::testing::Test {
 protected:
  DeviceTest();
  // The same on a device of a test's own subclass of drelk (owned by host).
  explicit DeviceTest(drelk* device);

  // Starts a round and answers every request from `registers` until no
  // request is pending; returns the number of replies fed.
  int run_round(const Registers& registers = {});
  // Completes a round answered as the controller holding `record` at the
  // device's unit and meter would answer it; the test fails unless the round
  // published a record.
  void complete_round(const drelk_Data_t& record = {});
  // Answers the oldest pending request from `registers`.
  int answer_next(const Registers& registers = {});
  // Feeds a reply to the oldest pending request.
  int feed(const std::vector<uint16_t>& reply);

  // Trace entries that are host operations of the given name, in order.
  std::vector<Json::Value> ops(const std::string& name) const;
  // Names of all trace entries in order: "op:NAME" or "call:NAME".
  std::vector<std::string> sequence() const;

  LogLines log;                    // the device's diagnostic lines, from before it exists
  host::RecordingBackend backend;  // records what the device asked of the host
  host::Trace trace;               // every call, kept in memory
  host::FakeSystem clock;          // the device's clock and file system
  host::DeviceHost host;           // the host's side of the device
  drelk& dev;                      // the device under test
};

}  // namespace drelk_test

// A limit as a failed expectation shows it.
void PrintTo(const SignalThreshold& limit, std::ostream* out);
