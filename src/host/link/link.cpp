#include "link.h"

#include <algorithm>
#include <sstream>

namespace host {

namespace {

// Failure names, in the order of the enumeration.
constexpr const char* kFailureNames[] = {"none", "invalid",   "port",        "timeout",
                                         "crc",  "exception", "wrong_slave", "bad_reply"};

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
  return kFailureNames[static_cast<std::size_t>(failure)];
}

Outcome Outcome::fail(Failure failure, std::string detail, int exception_code) {
  Outcome out;
  out.failure = failure;
  out.detail = std::move(detail);
  out.exception_code = exception_code;
  return out;
}

void LinkCounters::count(const Outcome& outcome) {
  ++requests;
  switch (outcome.failure) {
    case Failure::none:
      ++replies;
      break;
    case Failure::invalid:
      ++invalid;
      break;
    case Failure::port:
      ++port_errors;
      break;
    case Failure::timeout:
      ++timeouts;
      break;
    case Failure::crc:
      ++crc_errors;
      break;
    case Failure::exception:
      ++exceptions[outcome.exception_code];
      break;
    case Failure::wrong_slave:
      ++wrong_slave;
      break;
    case Failure::bad_reply:
      ++bad_replies;
      break;
  }
}

Json::Value LinkCounters::to_json() const {
  Json::Value v(Json::objectValue);
  v["requests"] = static_cast<Json::UInt64>(requests);
  v["replies"] = static_cast<Json::UInt64>(replies);
  v["timeouts"] = static_cast<Json::UInt64>(timeouts);
  v["crc_errors"] = static_cast<Json::UInt64>(crc_errors);
  Json::Value by_code(Json::objectValue);
  for (const auto& [code, n] : exceptions)
    by_code[std::to_string(code)] = static_cast<Json::UInt64>(n);
  v["exceptions"] = by_code;
  v["wrong_slave"] = static_cast<Json::UInt64>(wrong_slave);
  v["bad_replies"] = static_cast<Json::UInt64>(bad_replies);
  v["invalid"] = static_cast<Json::UInt64>(invalid);
  v["port_errors"] = static_cast<Json::UInt64>(port_errors);
  v["reconnects"] = static_cast<Json::UInt64>(reconnects);
  return v;
}

std::string LinkCounters::summary() const {
  std::ostringstream out;
  out << "requests " << requests << ", replies " << replies << ", timeouts " << timeouts
      << ", crc errors " << crc_errors << ", exceptions ";
  if (exceptions.empty()) out << 0;
  bool first = true;
  for (const auto& [code, n] : exceptions) {
    out << (first ? "" : " ") << n << " (code " << code << ")";
    first = false;
  }
  out << ", wrong slave " << wrong_slave << ", bad replies " << bad_replies << ", port errors "
      << port_errors << ", reconnects " << reconnects;
  if (invalid) out << ", invalid requests " << invalid;
  return out.str();
}

std::chrono::milliseconds reopen_delay(unsigned failures) {
  constexpr std::chrono::milliseconds first{500};
  constexpr std::chrono::milliseconds limit{30000};
  if (failures <= 1) return first;
  // Doubling stops before it can overflow: 500 ms << 6 already passes the limit.
  const unsigned shift = std::min(failures - 1, 6u);
  return std::min(first * (1u << shift), limit);
}

std::string describe(const Request& request) {
  const std::string address = std::to_string(request.address);
  switch (request.kind) {
    case Request::Read:
      return "read (" + address + ", " + std::to_string(request.count) + ")";
    case Request::WriteSingle:
      return "write (" + address + ", " +
             (request.values.empty() ? std::string("?") : std::to_string(request.values[0])) + ")";
    case Request::WriteMultiple:
      return "write (" + address + ", " + values_text(request.values) + ")";
  }
  return "request";
}

Link::~Link() = default;

}  // namespace host
