/*
 * Turns HOST:PORT text into a node and a port, and back again. parse_tcp_address splits the text
 * at a closing bracket, at its last colon or not at all, then leaves the port part to parse_port;
 * http_address is the same parse with its own form. What does not fit is refused with
 * std::invalid_argument.
 */
#include "tcp_address.h"

#include <stdexcept>

namespace drelk_common {

namespace {

constexpr int kHighestPort = 65535;

int parse_port(const std::string& text, int lowest) {
  const std::string range = " is not from " + std::to_string(lowest) + " to 65535";
  if (text.empty()) throw std::invalid_argument("the port is missing");
  // Digits only: no sign, no space, no service name; five digits at most,
  // so nothing wraps.
  if (text.find_first_not_of("0123456789") != std::string::npos || text.size() > 5) {
    throw std::invalid_argument("port " + text + range);
  }
  // One to five digits reach stoi, at most 99999, which fits an int; the range check below refuses
  // what is above 65535. Leading zeros pass: "00080" is 80.
  const int port = std::stoi(text);
  if (port < lowest || port > kHighestPort) throw std::invalid_argument("port " + text + range);
  return port;
}

}  // namespace

std::string TcpAddress::text() const {
  const bool v6 = node.find(':') != std::string::npos;
  return (v6 ? "[" + node + "]" : node) + ":" + service();
}

TcpAddress parse_tcp_address(const std::string& text, const TcpAddressForm& form) {
  const std::string expected = form.default_node.empty() ? "HOST:PORT" : "[HOST:]PORT";
  if (text.empty()) throw std::invalid_argument("expected " + expected + ", got an empty value");
  TcpAddress address;
  std::string port;
  if (text[0] == '[') {
    const auto close = text.find(']');
    // The length is tested before the character after the bracket is read: "[::1]" has its bracket
    // at 4 and size 5, so it is refused there.
    if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      throw std::invalid_argument("expected [ADDRESS]:PORT, got " + text);
    }
    address.node = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    address.node = text.substr(0, colon);
    port = text.substr(colon + 1);
    // "127.0.0.1:80:1" is no address; an IPv6 one is only told from its
    // port in brackets.
    if (address.node.find(':') != std::string::npos) {
      throw std::invalid_argument("expected " + expected + " (an IPv6 address in brackets), got " +
                                  text);
    }
  } else if (!form.default_node.empty()) {
    address.node = form.default_node;
    port = text;
  } else {
    throw std::invalid_argument("expected " + expected + ", got " + text);
  }
  // ":80" and "[]:80" end here even when there is a default node, which is only for a text without
  // a colon.
  if (address.node.empty()) throw std::invalid_argument("expected " + expected + ", got " + text);
  address.port = parse_port(port, form.lowest_port);
  return address;
}

TcpAddress http_address(const std::string& text) {
  return parse_tcp_address(text, {0, "127.0.0.1"});
}

}  // namespace drelk_common
