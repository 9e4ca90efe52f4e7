// drelk-sim as a user runs it: its messages start with its name, bad
// arguments exit 2, and its TCP address is read like the host's.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "child.h"
#include "programs.h"

namespace {

using namespace std::chrono_literals;

// Bad arguments: exit 2 and one line naming the cause.
TEST(SimProgram, RefusesWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    const char* names;  // part of the message
  } cases[] = {
      {{"--frobnicate"}, "--frobnicate"},
      {{"--tcp", ""}, "--tcp: expected [HOST:]PORT, got an empty value"},
      {{"--tcp", "70000"}, "--tcp: port 70000 is not from 0 to 65535"},
      {{"--tcp", "127.0.0.1:5o2"}, "--tcp: port 5o2 is not from 0 to 65535"},
      {{"--serial", ""}, "--serial: the port is empty"},
      {{"--slave", "0"}, "--slave: an RTU slave address is 1 to 247"},
      {{"--slave", "248"}, "--slave"},
      {{"--drop", "nan"}, "--drop: nan is not a share from 0 to 1"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "'" + a + "' ";
    SCOPED_TRACE(shown);
    drelk_test::Child child(DRELK_SIM_PROGRAM, c.args);
    EXPECT_EQ(child.finish(), 2) << child.err;
    EXPECT_EQ(child.err.rfind("drelk-sim: ", 0), 0u) << child.err;
    EXPECT_EQ(std::count(child.err.begin(), child.err.end(), '\n'), 1) << child.err;
    EXPECT_NE(child.err.find(c.names), std::string::npos) << child.err;
  }
}

// A bracketed IPv6 address with port 0 serves on a free port and prints the
// address in the same form.
TEST(SimProgram, ServesOnTheAddressItPrints) {
  drelk_test::Child child(DRELK_SIM_PROGRAM, {"--tcp", "[::1]:0"});
  if (!child.wait_for("serving TCP on [::1]:", 10s)) {
    if (child.err.find("cannot listen") != std::string::npos) GTEST_SKIP() << "no IPv6 loopback";
    FAIL() << child.err;
  }
  EXPECT_EQ(child.out.rfind("[::1]:", 0), 0u) << child.out;
  child.signal(SIGTERM);
  EXPECT_EQ(child.finish(), 0) << child.err;
}

}  // namespace
