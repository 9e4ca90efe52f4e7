// drelk-host's capture of its line as Wireshark's tshark reads it: the
// command docs/capture.md gives, run on a capture, shows the exchanges the
// trace of the same run tells, function codes, addresses and values.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <stdio.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "workdir.h"

#ifndef DRELK_HOST_PROGRAM
#define DRELK_HOST_PROGRAM "drelk-host"
#endif

namespace {

using namespace std::chrono_literals;

// The options of the documented tshark command, after its FILE.
std::string documented_tshark_options() {
  std::ifstream in(std::string(DRELK_SOURCE_DIR) + "/docs/capture.md");
  const std::regex command(R"(^    tshark -r FILE(.*)$)");
  std::string line;
  std::smatch m;
  while (std::getline(in, line)) {
    if (std::regex_match(line, m, command)) return m[1];
  }
  ADD_FAILURE() << "docs/capture.md gives no tshark command";
  return {};
}

std::string shell_output(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

std::string joined(const Json::Value& values) {
  std::string out;
  for (const auto& v : values) out += (out.empty() ? "" : ",") + std::to_string(v.asInt());
  return out;
}

// The exchanges as the trace tells them, a line per frame as the tshark
// fields below make them: "sent 3 0 14", "received 3 65,1,...". A single
// write and its reply show their function code alone (see docs/capture.md).
// A device issues its next request inside the reply's call, so the trace
// has it before that reply: requests and replies are paired in order.
std::vector<std::string> trace_frames(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> requests, replies;
  std::vector<int> functions;
  std::string line;
  Json::Reader reader;
  while (std::getline(in, line)) {
    Json::Value v;
    if (!reader.parse(line, v)) continue;
    const std::string op = v.get("op", "").asString();
    if (op == "modbus_read_registers") {
      functions.push_back(3);
      requests.push_back("sent 3 " + std::to_string(v["args"][0].asInt()) + " " +
                         std::to_string(v["args"][1].asInt()));
    } else if (op == "modbus_write_register") {
      functions.push_back(6);
      requests.push_back("sent 6");
    } else if (v.get("call", "").asString() == "process_payload") {
      const bool read = replies.size() < functions.size() && functions[replies.size()] == 3;
      replies.push_back(read ? "received 3 " + joined(v["registers"]) : "received 6");
    }
  }
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    frames.push_back(requests[i]);
    if (i < replies.size()) frames.push_back(replies[i]);
  }
  return frames;
}

std::vector<std::string> tshark_frames(const std::string& capture) {
  const std::string out = shell_output(
      "tshark -r " + capture + documented_tshark_options() +
      " -T fields -E separator=/s -e frame.p2p_dir -e modbus.func_code -e modbus.reference_num"
      " -e modbus.word_cnt -e modbus.regval_uint16 2>/dev/null");
  std::vector<std::string> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string dir, function, rest, word, text;
    fields >> dir >> function;
    while (fields >> word) text += " " + word;
    frames.push_back((dir == "0" ? "sent " : "received ") + function + text);
  }
  return frames;
}

// A run with a control write: every request and reply the trace tells is in
// the capture, in order, as tshark decodes it.
TEST(HostProgramCapture, TsharkShowsTheExchangesTheTraceTells) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::Child host(DRELK_HOST_PROGRAM,
                         {"--rounds", "2", "--interval", "0", "--delay-scale", "0.05", "--capture",
                          "line.pcapng", "--trace", "trace.jsonl", "--control", "206 290 265"});
  ASSERT_EQ(host.finish(), 0) << host.err;
  const auto expected = trace_frames("trace.jsonl");
  ASSERT_GT(expected.size(), 60u);  // two rounds of 16 and the write, both ways
  EXPECT_EQ(tshark_frames("line.pcapng"), expected);
}

}  // namespace
