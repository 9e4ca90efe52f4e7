/*
 * Splits one --control text at its first space, then the part before it at the first slash and the
 * first colon, and checks each number against its range before narrowing it.
 */
#include "host_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "control_input.h"
#include "plugin_library.h"

namespace drelk_host {

namespace {

// A whole decimal number within [low, high]; false otherwise.
bool parse_int(const std::string& text, long long low, long long high, long long& value) {
  // strtoll skips leading blanks and takes an empty text for 0 with nothing left over, so both are
  // refused before it runs.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

}  // namespace

ControlCommand parse_control(const std::string& text) {
  ControlCommand c;
  c.text = text;
  const auto space = text.find(' ');
  // Without a space find gives npos and the whole text is the head. "7/206:64 10 5" gives device
  // 7, code 206, capacity 64 and input "10 5".
  std::string head = text.substr(0, space);
  long long v = 0;
  if (const auto slash = head.find('/'); slash != std::string::npos) {
    if (!parse_int(head.substr(0, slash), 0, 4294967295LL, v)) {
      throw HostError("--control \"" + text + "\": DATA_ID is not a data ID");
    }
    c.device = static_cast<unsigned>(v);
    head.erase(0, slash + 1);
  }
  const std::string input = space == std::string::npos ? std::string() : text.substr(space + 1);
  const auto colon = head.find(':');
  if (!parse_int(head.substr(0, colon), -2147483647LL - 1, 2147483647LL, v)) {
    throw HostError("--control \"" + text + "\": the code is not a number");
  }
  c.code = static_cast<int>(v);
  // Without a colon out_len keeps its default of 4096.
  if (colon != std::string::npos) {
    if (!parse_int(head.substr(colon + 1), 0, 1 << 24, v)) {
      throw HostError("--control \"" + text + "\": OUTLEN is not a size from 0 to 16777216");
    }
    c.out_len = static_cast<int>(v);
  }
  try {
    c.input = drelk_common::control_input(c.code, input);
  } catch (const std::invalid_argument& e) {
    throw HostError("--control \"" + text + "\": " + e.what());
  }
  return c;
}

}  // namespace drelk_host
