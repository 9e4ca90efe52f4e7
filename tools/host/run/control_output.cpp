/*
 * Builds the message text for a finished control call: return value and reported byte count first,
 * then the bytes as text or hex.
 */
#include "control_output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "trace.h"

namespace drelk_host {

namespace {

// Printable text in valid UTF-8: line breaks and tabs allowed, other
// control characters not.
bool reads_as_text(const std::string& bytes) {
  const bool printable = std::all_of(bytes.begin(), bytes.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 || c == '\n' || c == '\t' || c == '\r';
  });
  // Text must also pass through the UTF-8 conversion unchanged; one altered byte sends the whole
  // output to hex.
  return printable && host::utf8_json(bytes) == bytes;
}

std::string shown(const std::string& bytes) {
  if (bytes.empty()) return {};
  // Four bytes or fewer go to hex even when printable, so a 4-byte number that looks like letters
  // keeps its value; "null\n" has five and shows as "null".
  if (bytes.size() > 4 && reads_as_text(bytes)) {
    std::string text = bytes;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return ": " + text;
  }
  std::string hex = ": " + host::hex(bytes.data(), bytes.size());
  if (bytes.size() == 4) {
    int32_t v;
    std::memcpy(&v, bytes.data(), 4);
    hex += " (" + std::to_string(v) + ")";
  }
  return hex;
}

}  // namespace

std::string control_result_text(int ret, const std::vector<unsigned char>& out, int reported) {
  std::string text = "returned " + std::to_string(ret) + ", " + std::to_string(reported) + " bytes";
  if (ret < 0) return text;
  // With a 256-byte buffer, a reported 300 shows 256 bytes and a negative count none; the text
  // before still gives the count as reported.
  const auto n =
      static_cast<std::size_t>(std::clamp<int>(reported, 0, static_cast<int>(out.size())));
  return text + shown(std::string(out.begin(), out.begin() + static_cast<long>(n)));
}

}  // namespace drelk_host
