/*
 * Builds failed outcomes and turns failures and requests into short texts for traces and messages.
 */
#include "exchange.h"

namespace host {

namespace {

// Failure names, in the order of the enumeration.
constexpr const char* kFailureNames[] = {"none",        "invalid",   "port",
                                         "timeout",     "crc",       "exception",
                                         "wrong_slave", "bad_reply", "echo_mismatch"};

// The separator goes before every value but the first: {1, 2} gives "[1, 2]", no values give "[]".
std::string values_text(const std::vector<uint16_t>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) text += ", ";
    text += std::to_string(values[i]);
  }
  return text + "]";
}

}  // namespace

const char* failure_name(Failure failure) {
  // The enumerator's value is the index (timeout is 3, the fourth name), so a new Failure needs
  // its name at the same position in the table.
  return kFailureNames[static_cast<std::size_t>(failure)];
}

// Leaves the registers empty; exception_code stays 0 unless the caller passes one.
Outcome Outcome::fail(Failure failure, std::string detail, int exception_code) {
  Outcome out;
  out.failure = failure;
  out.detail = std::move(detail);
  out.exception_code = exception_code;
  return out;
}

std::string describe(const Request& request) {
  const std::string address = std::to_string(request.address);
  switch (request.kind) {
    case Request::Read:
      return "read (" + address + ", " + std::to_string(request.count) + ")";
    case Request::WriteSingle:
      // A single write without a value still gets a text, with "?" in its place, rather than
      // reading past an empty vector.
      return "write (" + address + ", " +
             (request.values.empty() ? std::string("?") : std::to_string(request.values[0])) + ")";
    case Request::WriteMultiple:
      return "write (" + address + ", " + values_text(request.values) + ")";
  }
  return "request";
}

}  // namespace host
