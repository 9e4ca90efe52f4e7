// A Modbus TCP address as both programs take it on their command line:
// HOST:PORT, or [IPV6]:PORT, with a decimal port.
#pragma once

#include <string>

namespace drelk_common {

struct TcpAddress {
  std::string node;  // host name or address, without brackets
  int port = 0;      // 0 to 65535

  std::string service() const { return std::to_string(port); }
  // "10.0.0.5:502", "[::1]:502".
  std::string text() const;
};

// What an address may be on one command line.
struct TcpAddressForm {
  int lowest_port = 1;       // 0 where it stands for any free port
  std::string default_node;  // taken for a bare PORT; empty: HOST is required
};

// Parses `text`; throws std::invalid_argument with a lowercase message
// ("port 80837 is not from 1 to 65535") when it is no such address.
TcpAddress parse_tcp_address(const std::string& text, const TcpAddressForm& form);

// Where --http and a site file's "http" serve: [ADDRESS:]PORT, a bare port
// 127.0.0.1's, port 0 any free one. Throws std::invalid_argument.
TcpAddress http_address(const std::string& text);

}  // namespace drelk_common
