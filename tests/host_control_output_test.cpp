// What the host program shows of a control call's output: only the bytes
// the call reports and that fit, none when it failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "control_output.h"

namespace {

// A buffer of `size` bytes holding as much of `text` as fits.
std::vector<unsigned char> bytes(const std::string& text, std::size_t size) {
  std::vector<unsigned char> out(size, 0);
  std::copy_n(text.begin(), std::min(size, text.size()), out.begin());
  return out;
}

TEST(ControlOutput, OnlyReportedBytesThatFit) {
  struct Case {
    int ret;
    std::string written;  // what the call wrote into the buffer
    std::size_t capacity;
    int reported;
    std::string shown;
  } cases[] = {
      {0, "null\n", 4096, 5, "returned 0, 5 bytes: null"},
      {-1, "", 100, 2865, "returned -1, 2865 bytes"},  // too small: nothing was written
      {-1, "garbage", 100, 7, "returned -1, 7 bytes"},
      {0, std::string("\x01\0\0\0", 4), 4, 4, "returned 0, 4 bytes: 01000000 (1)"},
      {0, "abcdef", 4, 6, "returned 0, 6 bytes: 61626364 (1684234849)"},  // past the buffer
      {0, "", 4096, 0, "returned 0, 0 bytes"},
      {0, "", 4096, -3, "returned 0, -3 bytes"},
      {0, "{\"a\":\"\xe8\xbf\x90\"}", 64, 11, "returned 0, 11 bytes: {\"a\":\"\xe8\xbf\x90\"}"},
      {0, "{\"a\":\"\xff\"}", 64, 8, "returned 0, 8 bytes: 7b2261223a22ff22"},  // not UTF-8
      {0,
       "ab\x01"
       "cde",
       64, 6, "returned 0, 6 bytes: 616201636465"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(drelk_host::control_result_text(c.ret, bytes(c.written, c.capacity), c.reported),
              c.shown);
  }
}

}  // namespace
