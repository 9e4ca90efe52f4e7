// drelk-host's capture of its line as Wireshark's tshark reads it: the
// command docs/capture.md gives, run on a capture, shows the exchanges the
// trace of the same run tells, function codes, addresses and values.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/writer.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child.h"
#include "trace_file.h"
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
// fields below make them: "sent 3 0 14", "received 3 65,1,...", and for a
// single write "sent 6 290 265" and its echo "received 6 290 265".
// A device issues its next request inside the reply's call, so the trace
// has it before that reply: requests and replies are paired in order, and a
// write's reply is its request's address with the value it echoed.
std::vector<std::string> trace_frames(const std::string& path) {
  std::vector<std::string> requests, replies;
  std::vector<std::string> written;  // "290 " for a write, "" for a read
  for (const auto& v : drelk_test::trace_file_lines(path)) {
    const std::string op = v.get("op", "").asString();
    if (op == "modbus_read_registers") {
      written.push_back("");
      requests.push_back("sent 3 " + std::to_string(v["args"][0].asInt()) + " " +
                         std::to_string(v["args"][1].asInt()));
    } else if (op == "modbus_write_register") {
      written.push_back(std::to_string(v["args"][0].asInt()) + " ");
      requests.push_back("sent 6 " + written.back() + std::to_string(v["args"][1].asInt()));
    } else if (v.get("call", "").asString() == "process_payload") {
      const std::size_t n = replies.size();
      const bool write = n < written.size() && !written[n].empty();
      replies.push_back(write ? "received 6 " + written[n] + joined(v["registers"])
                              : "received 3 " + joined(v["registers"]));
    }
  }
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    frames.push_back(requests[i]);
    if (i < replies.size()) frames.push_back(replies[i]);
  }
  return frames;
}

// A single write's address and value, read from its frame's bytes: tshark's
// RTU dissector cannot tell such a query from its reply (they are alike), so
// it shows neither field, but it shows every frame's bytes.
std::vector<std::string> single_writes(const std::string& capture) {
  const std::string out = shell_output("tshark -r " + capture + documented_tshark_options() +
                                       " -Y 'modbus.func_code == 6' -T json -x 2>/dev/null");
  Json::Value packets;
  EXPECT_TRUE(Json::Reader().parse(out, packets)) << out.substr(0, 400);
  std::vector<std::string> writes;
  for (const auto& p : packets) {
    const std::string hex = p["_source"]["layers"]["frame_raw"][0].asString();
    if (hex.size() < 12) {
      ADD_FAILURE() << "a write of " << hex.size() / 2 << " bytes";
      continue;
    }
    const auto word = [&](std::size_t at) { return std::stoi(hex.substr(at, 4), nullptr, 16); };
    writes.push_back(std::to_string(word(4)) + " " + std::to_string(word(8)));
  }
  return writes;
}

std::vector<std::string> tshark_frames(const std::string& capture) {
  const std::string out = shell_output(
      "tshark -r " + capture + documented_tshark_options() +
      " -T fields -E separator=/s -e frame.p2p_dir -e modbus.func_code -e modbus.reference_num"
      " -e modbus.word_cnt -e modbus.regval_uint16 2>/dev/null");
  const std::vector<std::string> writes = single_writes(capture);
  std::size_t next_write = 0;
  std::vector<std::string> frames;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string dir, function, rest, word, text;
    fields >> dir >> function;
    while (fields >> word) text += " " + word;
    if (function == "6" && next_write < writes.size()) text += " " + writes[next_write++];
    frames.push_back((dir == "0" ? "sent " : "received ") + function + text);
  }
  EXPECT_EQ(next_write, writes.size()) << "every write's bytes belong to one frame";
  return frames;
}

// The frames as drelk-host --decode --print json tells them, in the same form.
std::vector<std::string> decoded_frames(const std::string& capture) {
  drelk_test::Child decode(DRELK_HOST_PROGRAM, {"--decode", capture, "--print", "json"});
  EXPECT_EQ(decode.finish(), 0) << decode.err;
  std::vector<std::string> frames;
  std::istringstream lines(decode.out);
  std::string line;
  Json::Reader reader;
  while (std::getline(lines, line)) {
    Json::Value v;
    EXPECT_TRUE(reader.parse(line, v)) << line;
    const int function = v["function"].asInt();
    std::string text = v["direction"].asString() + " " + std::to_string(function);
    if (function == 3 && v["direction"] == "sent") {
      text += " " + std::to_string(v["address"].asInt()) + " " + std::to_string(v["count"].asInt());
    } else if (function == 3) {
      text += " " + joined(v["values"]);
    } else if (function == 6) {
      text += " " + std::to_string(v["address"].asInt()) + " " + joined(v["values"]);
    }
    EXPECT_EQ(v["outcome"], "none") << line;
    frames.push_back(text);
  }
  return frames;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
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
  EXPECT_EQ(decoded_frames("line.pcapng"), expected);
}

// A restart on the same --capture keeps the last run's frames, as tshark
// reads them: rotated to FILE.1, or, when FILE.1 cannot be replaced (a
// directory), in FILE before the new run's own section.
TEST(HostProgramCapture, ARestartKeepsTheLastRunsFramesForTshark) {
  struct Case {
    const char* what;
    bool blocked;  // FILE.1 a directory with a file in it
  };
  for (const Case c : {Case{"rotated", false}, Case{"a second section", true}}) {
    SCOPED_TRACE(c.what);
    drelk_test::ScopedWorkDir dir;
    if (c.blocked) std::filesystem::create_directories("line.pcapng.1/in");
    std::vector<std::vector<std::string>> runs;
    for (const char* trace : {"first.jsonl", "second.jsonl"}) {
      drelk_test::Child host(
          DRELK_HOST_PROGRAM,
          {"--rounds", "1", "--interval", "0", "--delay-scale", "0.05", "--capture", "line.pcapng",
           "--capture-files", "1", "--trace", trace});
      ASSERT_EQ(host.finish(), 0) << host.err;
      runs.push_back(trace_frames(trace));
      ASSERT_GT(runs.back().size(), 30u);
    }
    if (c.blocked) {
      auto both = runs[0];
      both.insert(both.end(), runs[1].begin(), runs[1].end());
      EXPECT_EQ(tshark_frames("line.pcapng"), both);
      EXPECT_EQ(decoded_frames("line.pcapng"), both);
    } else {
      EXPECT_EQ(tshark_frames("line.pcapng.1"), runs[0]);
      EXPECT_EQ(tshark_frames("line.pcapng"), runs[1]);
    }
  }
}

// The capture of one round, line.pcapng in the working directory; empty
// when the run failed.
std::string one_round_capture() {
  drelk_test::Child host(DRELK_HOST_PROGRAM, {"--rounds", "1", "--interval", "0", "--delay-scale",
                                              "0.05", "--capture", "line.pcapng"});
  if (host.finish() != 0) {
    ADD_FAILURE() << host.err;
    return {};
  }
  return file_text("line.pcapng");
}

// What is no capture it can read gets one line and status 1; a capture cut
// short (a power cut) prints its whole frames, then where it stopped.
TEST(HostProgramCapture, DecodeRefusesWhatIsNoCapture) {
  drelk_test::ScopedWorkDir dir;
  const std::string good = one_round_capture();
  ASSERT_FALSE(good.empty());
  std::string ethernet = good;
  ethernet[36] = 1;  // the interface's link type
  std::filesystem::create_directory("dir.pcapng");
  ASSERT_EQ(mkfifo("fifo.pcapng", 0644), 0);
  struct Case {
    const char* file;
    std::string bytes;
    std::string message;
    int status;
  };
  const Case cases[] = {
      {"cut.pcapng", good.substr(0, good.size() - 3), "truncated at byte", 0},
      {"text.pcapng", "no capture at all\n", "not a pcapng capture", 1},
      {"ethernet.pcapng", ethernet, "link type 1 is neither", 1},
      {"absent.pcapng", "", "cannot read absent.pcapng", 1},
      {"dir.pcapng", "", "cannot read dir.pcapng: a directory, not a capture", 1},
      {"fifo.pcapng", "", "cannot read fifo.pcapng: not a regular file", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    if (!c.bytes.empty()) write_file(c.file, c.bytes);
    drelk_test::Child decode(DRELK_HOST_PROGRAM, {"--decode", c.file});
    EXPECT_EQ(decode.finish(), c.status);
    EXPECT_NE(decode.err.find(c.message), std::string::npos) << decode.err;
    EXPECT_EQ(std::count(decode.err.begin(), decode.err.end(), '\n'), 1) << decode.err;
  }
}

// The peak resident memory, in KiB, of the host program run with `args`
// to its end, its output thrown away; -1 when it failed.
long peak_kib(std::vector<std::string> args) {
  args.insert(args.begin(), DRELK_HOST_PROGRAM);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // AddressSanitizer keeps what is freed in a quarantine of 256 MB, which a
  // long decode fills whatever it holds: kept small, the peak is the
  // program's own.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env_text.emplace_back(*e);
  }
  const char* asan = std::getenv("ASAN_OPTIONS");
  env_text.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                     "quarantine_size_mb=1");
  std::vector<char*> env;
  for (auto& e : env_text) env.push_back(e.data());
  env.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return -1;
  }
  return usage.ru_maxrss;
}

// A capture of any size is decoded frame by frame: one of 24 MB takes no
// more memory than one of 1 MB (read whole, a capture took some thirteen
// times its size).
TEST(HostProgramCapture, ABigCaptureIsDecodedInBoundedMemory) {
  drelk_test::ScopedWorkDir dir;
  const std::string one = one_round_capture();
  ASSERT_FALSE(one.empty());
  const std::size_t header = 48;  // the section header and its interface
  const std::string frames = one.substr(header);
  const auto write_of = [&](const std::string& path, std::size_t bytes) {
    std::ofstream out(path, std::ios::binary);
    out << one.substr(0, header);
    for (std::size_t size = 0; size < bytes; size += frames.size()) out << frames;
  };
  write_of("small.pcapng", 1u << 20);
  write_of("big.pcapng", 24u << 20);
  const long small = peak_kib({"--decode", "small.pcapng"});
  const long big = peak_kib({"--decode", "big.pcapng"});
  ASSERT_GT(small, 0);
  ASSERT_GT(big, 0);
  std::printf("peak memory decoding 1 MB: %ld KiB, 24 MB: %ld KiB\n", small, big);
  EXPECT_LT(big - small, 4 * 1024);
}

// An empty --capture is refused, not taken as none.
TEST(HostProgramCapture, AnEmptyCapturePathIsRefused) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::Child host(DRELK_HOST_PROGRAM, {"--rounds", "1", "--interval", "0", "--capture", ""});
  EXPECT_EQ(host.finish(), 2);
  EXPECT_NE(host.err.find("--capture: the path is empty"), std::string::npos) << host.err;
}

// A ring bigger than the memory the program may have names its option;
// the usual ring starts within the same limit. The limit is one of address
// space, which the sanitizers' shadow and the emulator's reservation for
// its target exceed from the start: built natively only.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__) && !defined(__arm__)
TEST(HostProgramCapture, ARingTooBigForTheMemoryNamesItsOption) {
  drelk_test::ScopedWorkDir dir;
  struct Case {
    const char* ring;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"1000000", 1,
       "drelk-host: --capture-ring 1000000: the 271 MiB a ring of that many frames may take "
       "cannot be had\n"},
      {"10000", 0, "link of the device: online"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ring);
    const std::string command = std::string("ulimit -v 200000; exec ") + DRELK_HOST_PROGRAM +
                                " --rounds 1 --interval 0 --delay-scale 0.05 --capture-ring " +
                                c.ring;
    drelk_test::Child host("/bin/sh", {"-c", command});
    EXPECT_EQ(host.finish(), c.status);
    EXPECT_NE(host.err.find(c.message), std::string::npos) << host.err;
  }
}
#endif

// Exit status of --decode on `path`.
int decode_status(const std::string& path) {
  drelk_test::Child decode(DRELK_HOST_PROGRAM, {"--decode", path});
  return decode.finish();
}

// SIGUSR1 writes the ring beside the trace, a whole capture, while the
// capture file rotates past its size into FILE.1 and FILE.2 and no more.
TEST(HostProgramCapture, TheRingOnASignalAndTheFilesRotated) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::Child host(
      DRELK_HOST_PROGRAM,
      {"--interval", "0", "--delay-scale", "0.05", "--capture", "line.pcapng",
       "--capture-max-bytes", "3000", "--capture-files", "2", "--trace", "trace.jsonl"});
  ASSERT_TRUE(host.wait_for("round 3 completed", 30s)) << host.err;
  host.signal(SIGUSR1);
  ASSERT_TRUE(host.wait_for("frames written to trace.jsonl.ring-1.pcapng", 30s)) << host.err;
  host.signal(SIGINT);
  ASSERT_EQ(host.finish(), 0) << host.err;
  EXPECT_EQ(decode_status("trace.jsonl.ring-1.pcapng"), 0);
  EXPECT_GT(tshark_frames("trace.jsonl.ring-1.pcapng").size(), 90u);  // three rounds both ways
  for (const char* file : {"line.pcapng", "line.pcapng.1", "line.pcapng.2"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_LE(std::filesystem::file_size(file), 3000u);
    EXPECT_EQ(decode_status(file), 0);
  }
  EXPECT_FALSE(std::filesystem::exists("line.pcapng.3"));
}

// Failures crowding a minute write the ring once, the failed exchanges in it.
TEST(HostProgramCapture, TheRingWrittenOnceWhenFailuresCrowd) {
  drelk_test::ScopedWorkDir dir;
  drelk_test::Child host(DRELK_HOST_PROGRAM,
                         {"--simulate", "--sim", "--static --drop 1", "--rounds", "3", "--interval",
                          "0", "--delay-scale", "0", "--response-timeout", "50",
                          "--capture-on-errors", "3", "--trace", "trace.jsonl"});
  ASSERT_EQ(host.finish(), 3) << host.err;  // no round completed
  EXPECT_NE(host.err.find("frames written to trace.jsonl.ring-1.pcapng"), std::string::npos)
      << host.err;
  EXPECT_FALSE(std::filesystem::exists("trace.jsonl.ring-2.pcapng"));
  drelk_test::Child decode(DRELK_HOST_PROGRAM, {"--decode", "trace.jsonl.ring-1.pcapng"});
  ASSERT_EQ(decode.finish(), 0) << decode.err;
  EXPECT_NE(decode.out.find(" timeout\n"), std::string::npos) << decode.out;
}

// What the device published, in order: each record (its time stamp, the
// last seven bytes, cut off) and each alarm call.
std::vector<std::string> published(const std::string& trace) {
  std::vector<std::string> calls;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  for (const auto& v : drelk_test::trace_file_lines(trace)) {
    const std::string op = v.get("op", "").asString();
    if (op == "SendSP") {
      const std::string record = v["args"][1].asString();
      calls.push_back("record " + record.substr(0, record.size() - 14));
    } else if (op == "CheckThresholdBool") {
      calls.push_back(Json::writeString(builder, v));
    }
  }
  return calls;
}

// A run against a faulty controller (a bad checksum, silence, an
// exception), captured and served back by drelk-sim --replay: the host
// publishes the same records and alarms again; a request the capture never
// saw is told and left unanswered.
TEST(HostProgramCapture, AReplayedLinePublishesWhatTheCapturedOneDid) {
  drelk_test::ScopedWorkDir dir;
  write_file("mode2.json", R"({"appSetting":{"b_mode":2}})");
  const std::vector<std::string> common = {
      "--settings",    "mode2.json", "--interval",         "0",
      "--delay-scale", "0.05",       "--response-timeout", "100"};
  auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), common.begin(), common.end());
    return more;
  };
  // The draws of this seed put all three faults in these rounds.
  drelk_test::Child captured(
      DRELK_HOST_PROGRAM,
      with({"--rounds", "8", "--sim", "--bad-crc 0.04 --exception 0.04 --drop 0.04 --seed 18",
            "--capture", "line.pcapng", "--trace", "captured.jsonl"}));
  ASSERT_EQ(captured.finish(), 0) << captured.err;
  for (const char* fault : {": bad crc", ": no reply within", ": exception 4"}) {
    ASSERT_NE(captured.err.find(fault), std::string::npos) << fault << "\n" << captured.err;
  }
  drelk_test::Child replayed(DRELK_HOST_PROGRAM, with({"--rounds", "8", "--sim-program", "--sim",
                                                       "--replay line.pcapng --replay-speed 2",
                                                       "--trace", "replayed.jsonl"}));
  ASSERT_EQ(replayed.finish(), 0) << replayed.err;
  const auto want = published("captured.jsonl");
  EXPECT_GT(want.size(), 8u);
  EXPECT_EQ(published("replayed.jsonl"), want);

  drelk_test::Child unknown(
      DRELK_HOST_PROGRAM,
      with({"--rounds", "1", "--slave", "2", "--sim-program", "--sim", "--replay line.pcapng"}));
  unknown.finish();
  EXPECT_NE(unknown.err.find("replay: a request the capture never saw: 02 03 00 00 00 0e; no "
                             "answer"),
            std::string::npos)
      << unknown.err;
  EXPECT_NE(unknown.err.find("round 1 stopped: read (0, 14): no reply within"), std::string::npos)
      << unknown.err;
}

}  // namespace
