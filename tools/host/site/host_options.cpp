/*
 * Parses the text of a --control option, [DATA_ID/]CODE[:OUTLEN] and an input after the first
 * space, into a ControlCommand. The head is cut at the slash and then at the colon, with each
 * number range-checked by parse_int. Codes 206 and 210 take their input as numbers packed into
 * 16-bit words; other codes get the text as typed.
 */
#include "host_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "plugin_library.h"

namespace drelk_host {

namespace {

// A whole decimal number within [low, high]; false otherwise.
bool parse_int(const std::string& text, long long low, long long high, long long& value) {
  // strtoll would skip leading white space and read an empty text as 0, so both are refused first.
  if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would look
  // like a failure.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = v;
  return true;
}

std::string packed_words(const std::string& words, const std::string& command) {
  std::istringstream in(words);
  std::string word;
  std::string bytes;
  while (in >> word) {
    long long v = 0;
    if (!parse_int(word, 0, 65535, v)) {
      throw HostError("--control \"" + command + "\": " + word + " is not a word from 0 to 65535");
    }
    const uint16_t w = static_cast<uint16_t>(v);
    // Each word is appended in the byte order of the machine this runs on: 258 is stored as 02 01
    // on a little-endian one.
    bytes.append(reinterpret_cast<const char*>(&w), sizeof w);
  }
  return bytes;
}

}  // namespace

// "7/206:64 100 5" gives device 7, code 206, out_len 64 and four bytes of input.
ControlCommand parse_control(const std::string& text) {
  ControlCommand c;
  c.text = text;
  const auto space = text.find(' ');
  std::string head = text.substr(0, space);
  long long v = 0;
  // Only the head is searched, so a slash in the input is not taken for a data ID.
  if (const auto slash = head.find('/'); slash != std::string::npos) {
    if (!parse_int(head.substr(0, slash), 0, 4294967295LL, v)) {
      throw HostError("--control \"" + text + "\": DATA_ID is not a data ID");
    }
    c.device = static_cast<unsigned>(v);
    head.erase(0, slash + 1);
  }
  const std::string input = space == std::string::npos ? std::string() : text.substr(space + 1);
  const auto colon = head.find(':');
  // The bounds are those of a 32-bit int, so the cast below keeps the value. Without a colon,
  // substr takes the whole head.
  if (!parse_int(head.substr(0, colon), -2147483647LL - 1, 2147483647LL, v)) {
    throw HostError("--control \"" + text + "\": the code is not a number");
  }
  c.code = static_cast<int>(v);
  if (colon != std::string::npos) {
    if (!parse_int(head.substr(colon + 1), 0, 1 << 24, v)) {
      throw HostError("--control \"" + text + "\": OUTLEN is not a size from 0 to 16777216");
    }
    c.out_len = static_cast<int>(v);
  }
  if (c.code == 206 || c.code == 210) {
    c.input = packed_words(input, text);
    // The device reads the address and a value whatever the length says.
    if (c.input.size() < 4) {
      throw HostError("--control \"" + text + "\": code " + std::to_string(c.code) +
                      " needs an address and at least one value");
    }
  } else {
    c.input = input;
  }
  return c;
}

}  // namespace drelk_host
