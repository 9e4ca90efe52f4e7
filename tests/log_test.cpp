// Diagnostic lines: by default each one reaches standard output ended and
// flushed in one piece, whatever other threads write; a host that wants them
// elsewhere redirects the descriptor.
#include "log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "log_lines.h"

namespace {

constexpr int kThreads = 4;
constexpr int kLines = 300;

// Line n of thread t; lengths vary so torn lines would show.
std::string line_text(int t, int n) {
  return "thread " + std::to_string(t) + " line " + std::to_string(n) + " " +
         std::string(static_cast<std::size_t>(n % 97), static_cast<char>('a' + t));
}

// What reaches descriptor 1 while `write` runs, read from a file standing in
// for it.
template <typename F>
std::string standard_output_of(F&& write) {
  std::FILE* file = std::tmpfile();
  std::fflush(stdout);  // nothing of the test's own output goes to the file
  const int saved = dup(STDOUT_FILENO);
  dup2(fileno(file), STDOUT_FILENO);
  write();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  return text;
}

// Every line arrives whole and ended, already flushed when the writer is done,
// and each thread's lines keep their order.
TEST(Log, StandardOutputTakesWholeEndedLines) {
  const std::string out = standard_output_of([] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        for (int n = 0; n < kLines; ++n) drelk_log::line(line_text(t, n));
      });
    }
    for (auto& thread : threads) thread.join();
  });
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  std::map<int, int> next;  // thread to the line expected next
  std::istringstream lines(out);
  int count = 0;
  for (std::string text; std::getline(lines, text); ++count) {
    int t = -1;
    std::sscanf(text.c_str(), "thread %d", &t);
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    EXPECT_EQ(text, line_text(t, next[t]++));
  }
  EXPECT_EQ(count, kThreads * kLines);
}

// A sink put in place takes the lines instead; when it goes, standard output
// has them again.
TEST(Log, ReplacedSinkTakesTheLines) {
  std::vector<std::string> taken;
  const std::string out = standard_output_of([&] {
    {
      drelk_test::LogLines log;
      drelk_log::line("to the sink");
      taken = log.take();
    }
    drelk_log::line("to standard output");
  });
  EXPECT_EQ(taken, std::vector<std::string>{"to the sink"});
  EXPECT_EQ(out, "to standard output\n");
}

// A reader that stops reading (a FIFO whose reader stalls, opened without
// waiting) costs the lines it has no room for, each whole; once it reads
// again the next line reaches it.
TEST(Log, LineTheOutputCannotTakeCostsOnlyThatLine) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  const int size = fcntl(ends[1], F_SETPIPE_SZ, 4096);
  ASSERT_GT(size, 0);
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(ends[1], STDOUT_FILENO);
  const std::string line(100, 'x');
  const int fit = size / static_cast<int>(line.size() + 1);
  for (int i = 0; i < fit + 5; ++i) drelk_log::line(line);  // the last ones find no room
  std::string got(static_cast<std::size_t>(size) + 1, '\0');
  const ssize_t drained = read(ends[0], got.data(), got.size());
  drelk_log::line("after the stall");
  dup2(saved, STDOUT_FILENO);
  close(saved);
  char after[64] = {};
  const ssize_t n = read(ends[0], after, sizeof after);
  close(ends[0]);
  close(ends[1]);
  EXPECT_EQ(drained, fit * static_cast<ssize_t>(line.size() + 1)) << "whole lines only";
  EXPECT_EQ(std::string(after, n > 0 ? static_cast<std::size_t>(n) : 0), "after the stall\n");
}

}  // namespace
