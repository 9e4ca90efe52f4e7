// drelk-host as a user runs it: its exit status, its one-line messages,
// and Ctrl-C ending the run cleanly.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child.h"
#include "drelk_data.h"
#include "programs.h"
#include "time_zone.h"
#include "workdir.h"

namespace {

using drelk_test::Child;
using namespace std::chrono_literals;

struct Run {
  int status;
  std::string out, err;
};

Run run(std::vector<std::string> args) {
  Child child(DRELK_HOST_PROGRAM, std::move(args));
  const int status = child.finish();
  return {status, child.out, child.err};
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

class HostProgram : public ::testing::Test {
 protected:
  drelk_test::ScopedWorkDir dir;
};

// Bad arguments and unusable inputs end with a status and one line on
// standard error naming the cause, never a crash.
TEST_F(HostProgram, RefusesWithOneLine) {
  write_file("broken.json", "{\"appSetting\": {\"b_mode\": 2,}");
  write_file("list.json", "[1, 2]");
  write_file("deep.json", "{\"a\":" + std::string(5000, '[') + "}");
  write_file("ao.json", R"({"aoReportSetting": {"120830300020": {"absolute": "x"}}})");
  write_file("ten.json", "{\"a\":123}\n");
  write_file("two.json", R"({"a":1}{"b":2})");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);
  std::filesystem::create_symlink("h.bin", "link-to-h.bin");
  write_file("zero.json", std::string("{}\n") + '\0' + "{\"b\":2}");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* names;  // part of the message
  } cases[] = {
      {{"--frobnicate"}, 2, "--frobnicate"},
      {{"--slave", "300"}, 2, "--slave"},
      {{"--parity", "X"}, 2, "--parity"},
      {{"--baud", "1234"}, 2, "--baud"},
      {{"--tcp", "localhost"}, 2, "HOST:PORT"},
      {{"--tcp", ""}, 2, "--tcp: expected HOST:PORT, got an empty value"},
      {{"--tcp", "localhost:80837"}, 2, "--tcp: port 80837 is not from 1 to 65535"},
      {{"--tcp", "localhost:0"}, 2, "--tcp: port 0 is not from 1 to 65535"},
      {{"--tcp", "localhost:502x"}, 2, "--tcp: port 502x is not from 1 to 65535"},
      {{"--tcp", "[::1]"}, 2, "--tcp: expected [ADDRESS]:PORT"},
      {{"--serial", ""}, 2, "--serial: the port is empty"},
      {{"--interval", "nan"}, 2, "--interval: nan is not a number of seconds from 0 to 86400"},
      {{"--delay-scale", "nan"}, 2, "--delay-scale: nan is not a factor from 0 to 100"},
      {{"--sim", "--drop nan"}, 2, "--drop: nan is not a share from 0 to 1"},
      {{"--rounds", "0"}, 2, "--rounds: 0 is not a count of 1 or more"},
      {{"--backoff-max", "0"}, 2, "--backoff-max: 0 is not a number of seconds from 1 to 86400"},
      {{"--probe-timeout", "2.5"}, 2, "--probe-timeout: 2.5 is not milliseconds from 0 to 60000"},
      {{"--offline-failures", "0"}, 2, "--offline-failures: 0 is not a count from 1 to 1000"},
      {{"--offline-after", "nan"},
       2,
       "--offline-after: nan is not a number of seconds from 0 to 604800"},
      {{"--turnaround-ms", "10001"}, 2, "--turnaround-ms"},
      {{"--response-timeout", "5"}, 2, "--response-timeout"},
      {{"--echo", "maybe"}, 2, "--echo"},
      {{"--rts", "sideways"}, 2, "--rts"},
      {{"--tcp", "a:1", "--rts", "up"}, 2, "excludes"},
      {{"--tcp", "a:1", "--rs485"}, 2, "excludes"},
      {{"--rs485", "--rts", "up"}, 2, "excludes"},
      // No pseudo-terminal takes RS-485 mode or has RTS: the start stops
      // before a round.
      {{"--rs485", "--rounds", "1"}, 1, "refuses rs-485 mode"},
      {{"--rts", "up"}, 1, " cannot drive RTS: inappropriate ioctl for device"},
      {{"--rts", "down"}, 1, " cannot drive RTS: inappropriate ioctl for device"},
      {{"--serial", "/dev/null", "--tcp", "a:1"}, 2, "excludes"},
      {{"--tcp", "a:1", "--baud", "9600"}, 2, "excludes"},
      {{"--control", "206 5"}, 2, "address and at least one value"},
      {{"--control", "210 5 70000"}, 2, "70000"},
      {{"--control", "x"}, 2, "code"},
      {{"--sim", "--drop 2"}, 2, "--drop"},
      {{"--sim-program", "--sim", "--drop 2"}, 2, "--drop"},
      {{"--settings", "missing.json"}, 1, "cannot read settings missing.json"},
      {{"--settings", "broken.json"}, 1, "broken.json is not valid JSON"},
      {{"--settings", "list.json"}, 1, "not a JSON object"},
      {{"--settings", "deep.json"}, 1, "deep.json is not valid JSON"},
      {{"--settings", "ao.json"}, 1, "aoReportSetting.120830300020.absolute is not a number"},
      {{"--settings", "/dev/zero"}, 1, "settings /dev/zero is larger than 4194304 bytes"},
      {{"--settings", "ten.json", "--max-settings-bytes", "9"}, 1, "larger than 9 bytes"},
      {{"--settings", "."}, 1, "settings . is a directory"},
      {{"--settings", "two.json"}, 1, "settings two.json: trailing content at line 1"},
      {{"--settings", "zero.json"}, 1, "settings zero.json: trailing content at line 2"},
      {{"--max-settings-bytes", "0"}, 2, "--max-settings-bytes"},
      {{"--cache", "fifo"}, 1, "cache fifo is not a regular file"},
      {{"--cache", "."}, 1, "cache . is not a regular file"},
      {{"--history", "/dev/zero"}, 1, "history /dev/zero is not a regular file"},
      {{"--trace", "/dev/full"}, 1, "trace /dev/full is not a regular file"},
      {{"--trace", "t", "--history", "t", "--cache", "t"},
       2,
       "--trace and --history name the same file t"},
      {{"--settings", "ten.json", "--trace", "./ten.json"},
       2,
       "--settings and --trace name the same file ./ten.json"},
      {{"--history", "h.bin", "--cache", "link-to-h.bin"},
       2,
       "--history and --cache name the same file link-to-h.bin"},
      {{"--trace", "-", "--history", "/dev/stdout"},
       2,
       "--trace and --history name the same file /dev/stdout"},
      {{"--plugin", "nowhere/drelk.so"}, 1, "cannot load plug-in nowhere/drelk.so"},
      {{"--history", "no/such/dir/h.bin"}, 1, "cannot open history"},
      {{"--print", "json", "--plugin-log", "-"},
       2,
       "--plugin-log - and --print cannot share the standard output"},
      {{"--trace", "-", "--plugin-log", "-"},
       2,
       "--plugin-log - and --trace - cannot share the standard output"},
      {{"--trace", "t", "--plugin-log", "t"}, 2, "--trace and --plugin-log name the same file t"},
      {{"--plugin-log", "/dev/full"}, 1, "plug-in log /dev/full is not a regular file"},
      {{"--plugin-log", "no/such/dir/p.log"}, 1, "cannot write plug-in log no/such/dir/p.log"},
      {{"--cache", "no/such/dir/c.bin"}, 1, "cannot write cache no/such/dir/c.bin"},
      {{"--cache", "ten.json"},
       1,
       "cache ten.json is no record of this device (10 bytes, a record has 119): left as it is"},
      {{"--history", "ten.json"}, 1, "history ten.json holds a record of data ID 576791163, not 1"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    auto r = run(c.args);
    SCOPED_TRACE("err " + r.err);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind("drelk-host: ", 0), 0u);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
    EXPECT_NE(r.err.find(c.names), std::string::npos);
  }
  std::ifstream ten("ten.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ten), {}), "{\"a\":123}\n");
}

// The plug-in's own lines go where --plugin-log says: by default the
// standard output, unless --print or --trace - has it; a file is appended
// to. Standard error keeps the host's own lines, among them, once, that the
// device has no signal file.
TEST_F(HostProgram, PluginLinesGoWhereAsked) {
  struct Case {
    std::vector<std::string> args;
    bool on_output;  // the plug-in's lines are on the standard output
    bool in_file;    // and in plugin.log
  } cases[] = {
      {{}, true, false},
      {{"--plugin-log", "-"}, true, false},
      {{"--plugin-log", "off"}, false, false},
      {{"--plugin-log", "plugin.log"}, false, true},
      {{"--print", "json"}, false, false},
      {{"--print", "json", "--plugin-log", "plugin.log"}, false, true},
      {{"--trace", "-"}, false, false},
      {{"--trace", "-", "--plugin-log", "plugin.log"}, false, true},
  };
  const std::string line = "rvSize is 0\n";
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    write_file("plugin.log", "kept\n");
    std::vector<std::string> args = {"--rounds", "2", "--interval", "0", "--delay-scale", "0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find(line) != std::string::npos, c.on_output) << r.out.substr(0, 200);
    std::ifstream in("plugin.log");
    const std::string logged((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(logged.rfind("kept\n", 0), 0u);
    EXPECT_EQ(logged.find(line) != std::string::npos, c.in_file) << logged.substr(0, 200);
    if (!c.on_output && !r.out.empty()) {
      EXPECT_EQ(r.out.front(), '{');  // the print or the trace alone
    }
    EXPECT_EQ(r.err.find("rvSize"), std::string::npos) << r.err;
    const std::string told = "drelk-host: no signal file (./ini/1.ini or ./ini/drelk.ini";
    const auto first = r.err.find(told);
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(told, first + 1), std::string::npos) << r.err;
  }
}

// A round that stores no record shows in the summary with why it stopped,
// a line of its own per round.
TEST_F(HostProgram, SummaryTellsStoppedRounds) {
  const auto r = run({"--sim", "--drop 1", "--response-timeout", "50", "--rounds", "2",
                      "--interval", "0", "--print", "summary"});
  EXPECT_EQ(r.status, 3) << r.err;
  std::istringstream out(r.out);
  int lines = 0;
  for (std::string line; std::getline(out, line); ++lines) {
    EXPECT_EQ(line.rfind("device 1, ", 0), 0u) << line;
    EXPECT_NE(line.find(": round stopped, read (0, 14): no reply within "), std::string::npos)
        << line;
    EXPECT_NE(line.find(" s, failures: timeout 1"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 2) << r.out;
}

// The signal configuration file: an INI error is reported with its file and
// line; one larger than the limit is not handed to the device at all.
TEST_F(HostProgram, SignalFileRefused) {
  struct Case {
    std::string text;
    std::vector<std::string> args;
    const char* message;
    bool read;  // the device read the file
  } cases[] = {
      {"[AI]\nno equals sign here\n",
       {},
       "drelk-host: InitSetting failed: ./ini/drelk.ini(2)",
       true},
      {std::string(2000, ';'),
       {"--max-settings-bytes", "1999"},
       "drelk-host: signal file ./ini/drelk.ini is larger than 1999 bytes",
       false},
  };
  std::filesystem::create_directory("ini");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    write_file("ini/drelk.ini", c.text);
    auto args = c.args;
    args.insert(args.end(), {"--rounds", "1"});
    auto r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("parse ini") != std::string::npos, c.read) << r.out;
  }
}

// A stop signal during the start ends the program there, even while it
// waits for a settings document from a FIFO that never ends.
TEST_F(HostProgram, StopSignalDuringTheStart) {
  ASSERT_EQ(mkfifo("settings.fifo", 0600), 0);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child child(DRELK_HOST_PROGRAM, {"--settings", "settings.fifo"});
    // Returns once the host has opened the FIFO to read it; nothing is
    // written, so it stays in the start. One signal is enough wherever the
    // start's thread is at that moment.
    const int writer = ::open("settings.fifo", O_WRONLY);
    ASSERT_GE(writer, 0);
    child.signal(sig);
    EXPECT_EQ(child.finish(), 1) << child.err;
    EXPECT_EQ(child.err, "drelk-host: interrupted during the start\n");
    ::close(writer);
  }
}

// Bytes the process `pid` has read so far, as its /proc io says; -1 once
// it has gone.
long long bytes_read(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("rchar:", 0) == 0) return std::stoll(line.substr(6));
  }
  return -1;
}

// A signal while the command line is still being read (a site file of
// 2 MB read, its JSON being parsed) waits, held from the program's first
// instant, for the start's guard or the run: the program is never ended by
// the signal itself. A stop ends the start at once, or, when the start is
// over before the guard takes it, the run; SIGHUP reads the site file again
// once the run is there, SIGUSR1 writes the capture ring then.
TEST_F(HostProgram, SignalWhileTheCommandLineIsReadWaitsForTheStart) {
  std::string padding = "[0";
  for (int i = 0; i < 1000000; ++i) padding += ",0";
  padding += "]";
  write_file("site.json", R"({"line": {"tcp": "127.0.0.1:1"}, "padding": )" + padding +
                              R"(, "devices": [{"data_id": 1}]})");
  const auto size = static_cast<long long>(std::filesystem::file_size("site.json"));
  struct Case {
    int signal;
    bool may_end_the_start;  // a stop signal
  } cases[] = {{SIGTERM, true}, {SIGINT, true}, {SIGHUP, false}, {SIGUSR1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    Child child(DRELK_HOST_PROGRAM,
                {"--site", "site.json", "--simulate", "--delay-scale", "0", "--rounds", "1"});
    // Once it has read the file, it is parsing it: the signal lands there.
    for (long long n = 0; n >= 0 && n < size; n = bytes_read(child.pid())) {
      std::this_thread::yield();
    }
    child.signal(c.signal);
    const int status = child.finish();
    if (c.may_end_the_start && status == 1) {
      EXPECT_NE(child.err.find("drelk-host: interrupted during the start\n"), std::string::npos)
          << child.err;
      continue;
    }
    // A stop that the parse outran lands in the round, which it ends: the
    // run's status then says whether that round had completed.
    const bool started = child.err.find("drelk-host: started\n") != std::string::npos;
    if (c.may_end_the_start && started && status == 3) {
      EXPECT_NE(child.err.find("stopped: interrupted"), std::string::npos) << child.err;
      continue;
    }
    EXPECT_EQ(status, 0) << child.err;
    EXPECT_NE(child.err.find("drelk-host: link: requests"), std::string::npos) << child.err;
  }
}

// An option of one of the programs, with what it needs beside it.
struct OptionOf {
  const char* program;
  std::vector<std::string> before;
  const char* option;
};

// `value` for the option is a bad argument: exit 2, `told` on standard
// error. The host would run a round were it taken.
void expect_bad_argument(const OptionOf& o, const std::string& value, const std::string& told) {
  auto args = o.before;
  args.insert(args.end(), {o.option, value});
  if (std::string(o.program) == DRELK_HOST_PROGRAM) args.insert(args.end(), {"--rounds", "1"});
  Child child(o.program, args);
  EXPECT_EQ(child.finish(), 2) << child.err;
  EXPECT_NE(child.err.find(told), std::string::npos) << child.err;
}

// Every unsigned option of both programs takes digits only, up to its
// largest: a minus sign or a number past 2^64 is refused with the option's
// range, never taken wrapped (-2000 as 18446744073709549616, or
// -18446744073709549616 as 2000).
TEST_F(HostProgram, UnsignedOptionsRefuseWhatWouldWrap) {
  const OptionOf options[] = {
      {DRELK_HOST_PROGRAM, {}, "--data-id"},
      {DRELK_HOST_PROGRAM, {}, "--max-settings-bytes"},
      {DRELK_HOST_PROGRAM, {"--capture", "c.pcapng"}, "--capture-max-bytes"},
      {DRELK_HOST_PROGRAM, {"--capture", "c.pcapng"}, "--capture-files"},
      {DRELK_HOST_PROGRAM, {"--capture", "c.pcapng"}, "--capture-on-errors"},
      {DRELK_HOST_PROGRAM, {"--capture", "c.pcapng"}, "--capture-ring"},
      {DRELK_HOST_PROGRAM, {"--mqtt", "mqtt://127.0.0.1:1"}, "--mqtt-queue"},
      {DRELK_SIM_PROGRAM, {}, "--seed"},
  };
  const char* values[] = {
      "-1", "-2000", "-18446744073709549616", "-4294967295", "18446744073709551616", "1e3", "+5"};
  for (const auto& o : options) {
    for (const char* value : values) {
      SCOPED_TRACE(std::string(o.program) + " " + o.option + " " + value);
      expect_bad_argument(o, value, std::string(o.option) + ": " + value + " is not ");
    }
  }
  // The largest value is taken (a capture never rotated).
  auto r = run({"--capture-max-bytes", "18446744073709551615", "--capture", "c.pcapng", "--rounds",
                "1", "--delay-scale", "0"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// An empty path names no file: refused (exit 2) for every path option,
// never taken as the option's default ("none", the standard output).
TEST_F(HostProgram, EmptyPathRefused) {
  write_file("site.json", R"({"devices": [{"data_id": 1}]})");
  const OptionOf cases[] = {
      {DRELK_HOST_PROGRAM, {}, "--plugin"},
      {DRELK_HOST_PROGRAM, {}, "--site"},
      {DRELK_HOST_PROGRAM, {"--site", "site.json"}, "--state-dir"},
      {DRELK_HOST_PROGRAM, {}, "--settings"},
      {DRELK_HOST_PROGRAM, {}, "--trace"},
      {DRELK_HOST_PROGRAM, {}, "--plugin-log"},
      {DRELK_HOST_PROGRAM, {}, "--cache"},
      {DRELK_HOST_PROGRAM, {}, "--history"},
      {DRELK_HOST_PROGRAM, {}, "--decode"},
      {DRELK_HOST_PROGRAM, {"--mqtt", "mqtts://127.0.0.1:1"}, "--mqtt-ca"},
      {DRELK_HOST_PROGRAM, {"--mqtt", "mqtt://127.0.0.1:1"}, "--mqtt-password-file"},
      {DRELK_SIM_PROGRAM, {}, "--replay"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.option);
    expect_bad_argument(c, "", std::string(c.option) + ": the path is empty");
  }
}

// A trace or a print that cannot be written (a full device, a pipe nobody
// reads any more, as `| head -1` leaves it) is reported once, when it is
// found, and the run ends with status 1.
TEST_F(HostProgram, LostOutputEndsTheRun) {
  struct Case {
    const char* option;  // what goes to the standard output
    const char* output;  // standard output; null: a pipe closed once a round completed
    const char* line;    // the one line that tells it
  } cases[] = {
      {"--trace", "/dev/full", "drelk-host: trace -: No space left on device\n"},
      {"--trace", nullptr, "drelk-host: trace -: Broken pipe\n"},
      {"--print", "/dev/full", "drelk-host: print: No space left on device\n"},
      {"--print", nullptr, "drelk-host: print: Broken pipe\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string value = std::string(c.option) == "--trace" ? "-" : "json";
    Child child(DRELK_HOST_PROGRAM,
                {c.option, value, "--interval", "0", "--delay-scale", "0.05", "--rounds", "1000"},
                c.output);
    if (!c.output) {
      ASSERT_TRUE(child.wait_for("round 1 completed", 20s)) << child.err;
      child.close_output();
    }
    EXPECT_EQ(child.finish(), 1) << child.err;
    const auto first = child.err.find(c.line);
    EXPECT_NE(first, std::string::npos) << child.err;
    EXPECT_EQ(child.err.find(c.line, first + 1), std::string::npos) << child.err;
    // The run ends with the round it was found in: at most that one
    // completes after.
    const auto completed = child.err.find(" completed in ", first);
    if (completed != std::string::npos) {
      EXPECT_EQ(child.err.find(" completed in ", completed + 1), std::string::npos) << child.err;
    }
    EXPECT_NE(child.err.find("drelk-host: link: requests", first), std::string::npos) << child.err;
  }
}

// A print or trace reader that stops reading holds nothing up: the rounds
// go on, what it has no room for is dropped whole and counted (told once),
// and a stop signal is taken at once.
TEST_F(HostProgram, StalledReaderHoldsNothingUp) {
  ASSERT_EQ(mkfifo("reader.fifo", 0600), 0);
  struct Case {
    std::vector<std::string> args;
    const char* output;  // the standard output
    std::string told;    // the line telling of the first drop
    std::string counts;  // the line of the counts at the end
  } cases[] = {
      {{"--print", "table"},
       "reader.fifo",
       "drelk-host: print: the reader is not keeping up",
       "drelk-host: print: {\"dropped\":"},
      {{"--print", "json"},
       "reader.fifo",
       "drelk-host: print: the reader is not keeping up",
       "drelk-host: print: {\"dropped\":"},
      {{"--trace", "reader.fifo"},
       nullptr,
       "drelk-host: trace reader.fifo: the reader is not keeping up",
       "drelk-host: trace: {\"dropped\":"},
      {{"--trace", "-"},
       "reader.fifo",
       "drelk-host: trace -: the reader is not keeping up",
       "drelk-host: trace: {\"dropped\":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    // The reader holds the FIFO open and never reads; it holds one page.
    const int reader = ::open("reader.fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    fcntl(reader, F_SETPIPE_SZ, 4096);
    auto args = c.args;
    args.insert(args.end(), {"--interval", "0", "--delay-scale", "0", "--cache", "c.bin"});
    Child child(DRELK_HOST_PROGRAM, args, c.output);
    ASSERT_TRUE(child.wait_for(c.told, 60s)) << child.err.substr(0, 2000);
    const auto at = child.err.find(c.told);
    // Rounds go on, the cache is kept, after the reader stalled.
    ASSERT_TRUE(child.wait_for(" completed in ", 30s, at)) << child.err;
    child.signal(SIGTERM);
    EXPECT_EQ(child.finish(), 0) << child.err.substr(child.err.size() - 2000);
    EXPECT_EQ(child.err.find(c.told, at + 1), std::string::npos) << "told once";
    EXPECT_NE(child.err.find(c.counts, at), std::string::npos)
        << child.err.substr(child.err.size() - 2000);
    EXPECT_EQ(std::filesystem::file_size("c.bin"), 119u);
    ::close(reader);
  }
}

// A FIFO nobody reads is no output to wait for: the start refuses it.
TEST_F(HostProgram, FifoNobodyReadsIsRefused) {
  ASSERT_EQ(mkfifo("unread.fifo", 0600), 0);
  for (const char* option : {"--trace", "--plugin-log"}) {
    SCOPED_TRACE(option);
    Child child(DRELK_HOST_PROGRAM, {option, "unread.fifo", "--rounds", "1"});
    EXPECT_EQ(child.finish(), 1) << child.err;
    EXPECT_NE(child.err.find("unread.fifo: nothing reads the FIFO"), std::string::npos)
        << child.err;
  }
}

// Rounds were asked for and none completed: exit 3. A port that cannot be
// opened is told once, not once per round.
TEST_F(HostProgram, NoRoundCompleted) {
  struct Case {
    std::vector<std::string> args;
    int told;  // lines naming the port's cause
  } cases[] = {
      {{"--serial", "no-such-port", "--rounds", "200"}, 2},
      {{"--sim", "--silence-after 0", "--rounds", "2", "--response-timeout", "10"}, 0},
  };
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.end(), {"--interval", "0", "--delay-scale", "0"});
    SCOPED_TRACE(args[1]);
    auto r = run(args);
    EXPECT_EQ(r.status, 3) << r.err;
    int told = 0;
    for (auto at = r.err.find("cannot open no-such-port"); at != std::string::npos;
         at = r.err.find("cannot open no-such-port", at + 1)) {
      ++told;
    }
    EXPECT_EQ(told, c.told) << r.err;
  }
}

// The built-in simulator may run as the drelk-sim program beside the host,
// on a pseudo-terminal pair, and ends with the run.
TEST_F(HostProgram, SimulatorAsItsOwnProgram) {
  auto r = run({"--sim-program", "--sim", "--set 13=0x0008", "--rounds", "1", "--interval", "0",
                "--delay-scale", "0", "--control", "206 290 265"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("drelk-sim: serving RTU on /dev/pts/"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(", slave 1 (drelk-sim)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drelk-host: round 1 completed"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drelk-sim: register 290 written: 280 -> 265"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("drelk-sim: 17 requests handled"), std::string::npos) << r.err;
}

// Ctrl-C, SIGTERM and SIGHUP end the run after the exchange on the line:
// the trace is whole (every line parses, the last one is the end with the
// counters) and the cache holds a record.
TEST_F(HostProgram, StopSignalEndsCleanly) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child child(DRELK_HOST_PROGRAM, {"--trace", "trace.jsonl", "--cache", "cache.bin", "--interval",
                                     "0", "--delay-scale", "0.05"});
    ASSERT_TRUE(child.wait_for("round 1 completed", 20s)) << child.err;
    child.signal(sig);
    EXPECT_EQ(child.finish(), 0) << child.err;
    EXPECT_NE(child.err.find("drelk-host: link: requests "), std::string::npos) << child.err;
    std::ifstream in("trace.jsonl");
    std::string line, last;
    Json::Reader reader;
    int lines = 0;
    while (std::getline(in, line)) {
      Json::Value v;
      EXPECT_TRUE(reader.parse(line, v)) << line;
      last = line;
      ++lines;
    }
    EXPECT_GT(lines, 40);
    Json::Value end;
    reader.parse(last, end);
    EXPECT_EQ(end["host"].asString(), "end") << last;
    EXPECT_TRUE(end["link"].isMember("timeouts"));
    EXPECT_EQ(std::filesystem::file_size("cache.bin"), 119u);
  }
}

}  // namespace

// An output that takes no records ends --decode at its first failed write
// with status 1 and the cause, an endless input too.
TEST_F(HostProgram, DecodeTellsAFailedOutput) {
  drelk_Data_t record{};
  record.data_id = 17;
  write_file("one.bin", std::string(reinterpret_cast<const char*>(&record), sizeof record));
  const struct {
    const char* input;
    const char* output;
    const char* err;
  } cases[] = {
      {"one.bin", "/dev/full",
       "drelk-host: cannot write the records: No space left on device (after 0 whole records)\n"},
      {"/dev/zero", "/dev/full",
       "drelk-host: cannot write the records: No space left on device (after 0 whole records)\n"},
      {"one.bin", Child::kClosedOutput,
       "drelk-host: cannot write the records: Bad file descriptor\n"},
      {"/dev/zero", Child::kClosedOutput,
       "drelk-host: cannot write the records: Bad file descriptor\n"},
  };
  for (const auto& c : cases) {
    for (const char* format : {"table", "json"}) {
      SCOPED_TRACE(std::string(c.input) + " into " + (*c.output ? c.output : "a closed output") +
                   " as " + format);
      Child child(DRELK_HOST_PROGRAM, {"--decode", c.input, "--print", format}, c.output);
      EXPECT_EQ(child.finish(), 1);
      EXPECT_EQ(child.err, c.err);
    }
  }
}

// A cache or history file printed record by record, each with its own stamp
// and data ID; a tail that is no whole record makes the status 1.
TEST_F(HostProgram, DecodesRecordFiles) {
  drelk_test::ScopedTimeZone tz("UTC0");  // the child reads stamps in UTC
  drelk_Data_t record{};
  record.data_id = 17;
  record.outdoor_temperature = 253;
  record.stamp_year = 2024;
  record.stamp_month = 3;
  record.stamp_day = 5;
  record.stamp_hour = 7;
  record.stamp_minute = 4;
  record.stamp_second = 9;
  const std::string one(reinterpret_cast<const char*>(&record), sizeof record);
  write_file("two.bin", one + one);
  write_file("tail.bin", one + one + "12345");
  const std::string json_line =
      R"({"time":"2024-03-05T07:04:09+00:00","device":17,"values":{"emergency_stop_enable":0,)";
  // 室外温度 as --list-members lists it, put together from what the member
  // is rather than from what the program prints: the eleventh published
  // member, read from the outdoor temperature register in tenths, so with
  // one decimal; a temperature, so in °C and signed.
  const struct {
    int position;
    const char* name;
    const char* key;
    const char* unit;
    int decimals;
    const char* rule;
  } outdoor = {11,   "室外温度", "outdoor_temperature",
               "°C", 1,          "signed register ÷ 10 (0xFFF6 is -1.0)"};
  const std::string outdoor_row = "| " + std::to_string(outdoor.position) + " | " + outdoor.name +
                                  " | `" + outdoor.key + "` | " + outdoor.unit + " | " +
                                  std::to_string(outdoor.decimals) + " | " + outdoor.rule + " |\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // in standard output, twice when it is a record's
    const char* err;  // standard error
  } cases[] = {
      {{"--decode", "two.bin", "--print", "json"}, 0, json_line.c_str(), ""},
      {{"--decode", "two.bin"}, 0, "device 17, 2024-03-05T07:04:09+00:00\n", ""},
      {{"--decode", "two.bin", "--print", "table"},
       0,
       "  outdoor_temperature            25.3 °C\n",
       ""},
      {{"--decode", "tail.bin", "--print", "json"},
       1,
       json_line.c_str(),
       "drelk-host: tail.bin: 5 bytes left over after 2 whole records of 119 bytes\n"},
      {{"--decode", "missing.bin"}, 1, "", "drelk-host: cannot read missing.bin: "},
      {{"--decode", "two.bin", "--print", "xml"}, 2, "", "drelk-host: --print: xml not in"},
      {{"--list-members"}, 0, outdoor_row.c_str(), ""},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
    const std::string out = c.out;
    const std::size_t first = r.out.find(out);
    EXPECT_NE(first, std::string::npos) << r.out.substr(0, 400);
    if (c.args[0] == "--decode" && !out.empty()) {
      EXPECT_NE(r.out.find(out, first + 1), std::string::npos) << "both records";
    }
  }
  // In its place: after the heading and its rule, one row per member in
  // the order they are published.
  std::istringstream members(run({"--list-members"}).out);
  std::vector<std::string> rows;
  for (std::string row; std::getline(members, row);) rows.push_back(row + "\n");
  ASSERT_GT(rows.size(), 1u + outdoor.position);
  EXPECT_EQ(rows[1 + outdoor.position], outdoor_row);
}
