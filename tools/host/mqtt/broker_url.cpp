/*
 * Turns the text of a broker URL into a BrokerUrl or into a one-line reason why it is not one. The
 * text goes through one parser, which checks scheme, host and port in that order and throws at the
 * first problem. The two public functions differ in what they do with that exception: one rethrows
 * it under the option's name, the other returns its text.
 */
#include "broker_url.h"

#include <cctype>

#include "message_text.h"
#include "mqtt_error.h"

namespace drelk_mqtt {

namespace {

// Quotes the text in the message, so parse() may call it only after it has ruled out an '@', and
// with it a password.
[[noreturn]] void refuse(const std::string& text, const std::string& why) {
  throw MqttError("\"" + drelk_common::shown(text) + "\": " + why);
}

// A port of 1 to 65535 in decimal digits only.
int parse_port(const std::string& digits, const std::string& text) {
  if (digits.empty()) refuse(text, "the port is empty");
  long value = 0;
  for (const char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) refuse(text, "the port is not a number");
    value = value * 10 + (c - '0');
    // Checked at every digit, so value never grows past 655359 and cannot overflow however long
    // the text is. Leading zeros pass: 01883 is 1883.
    if (value > 65535) refuse(text, "the port is above 65535");
  }
  if (value == 0) refuse(text, "the port is 0");
  return static_cast<int>(value);
}

// A host name or IPv4 address: letters, digits, '.', '-' and '_'.
bool plain_host(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') {
      return false;
    }
  }
  return true;
}

// An IPv6 literal: hexadecimal digits, ':' and '.' (for an embedded IPv4).
bool ipv6_host(const std::string& host) {
  // Requires a colon, so that [abc] is refused. Only the characters are checked, not how the
  // groups are arranged.
  if (host.find(':') == std::string::npos) return false;
  for (const char c : host) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return false;
  }
  return true;
}

// Throws MqttError with the reason, not yet naming the option.
BrokerUrl parse(const std::string& text) {
  BrokerUrl url;
  // A password given in the URL would sit in the process list and in this
  // very message; it is refused without repeating the text.
  if (text.find('@') != std::string::npos) {
    throw MqttError(
        "user and password do not belong in the URL "
        "(use --mqtt-user and --mqtt-password-file)");
  }
  std::string rest;
  if (text.rfind("mqtt://", 0) == 0) {
    rest = text.substr(7);
  } else if (text.rfind("mqtts://", 0) == 0) {
    url.tls = true;
    rest = text.substr(8);
  } else {
    refuse(text, "expected mqtt://HOST:PORT or mqtts://HOST:PORT");
  }
  url.port = url.tls ? kDefaultTlsPort : kDefaultPort;
  std::string port;
  bool has_port = false;
  if (!rest.empty() && rest[0] == '[') {
    const auto close = rest.find(']');
    if (close == std::string::npos) refuse(text, "the IPv6 address has no closing ']'");
    url.host = rest.substr(1, close - 1);
    if (!ipv6_host(url.host)) refuse(text, "not an IPv6 address in brackets");
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') refuse(text, "expected ':' and a port after ']'");
      // Kept apart from the port's text, so that a trailing ':' is refused as an empty port
      // instead of passing with the default.
      has_port = true;
      port = after.substr(1);
    }
  } else {
    // Splits at the first colon, so an IPv6 address without brackets fails: a::b gives host "a"
    // and port ":b", which is not a number.
    const auto colon = rest.find(':');
    url.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      has_port = true;
      port = rest.substr(colon + 1);
    }
    if (url.host.empty()) refuse(text, "the host is empty");
    if (!plain_host(url.host)) refuse(text, "the host is not a name or an address");
  }
  if (has_port) url.port = parse_port(port, text);
  return url;
}

}  // namespace

std::string BrokerUrl::where() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

BrokerUrl parse_broker_url(const std::string& text) {
  try {
    return parse(text);
  } catch (const MqttError& e) {
    throw MqttError(std::string("--mqtt: ") + e.what());
  }
}

std::string broker_url_problem(const std::string& text) {
  try {
    parse(text);
    return "";
  } catch (const MqttError& e) {
    return e.what();
  }
}

}  // namespace drelk_mqtt
