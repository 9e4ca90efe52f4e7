// A control request that came over MQTT: {"code": N, "input": TEXT or
// [words], "out_len": N}, to be carried out as the device's control call.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_mqtt {

struct ControlRequest {
  unsigned data_id = 0;  // the device it is for
  int code = 0;          // control code
  int out_len = 4096;    // capacity of the output buffer
  std::string input;     // the input bytes
  std::string setting;   // the setting's key when it came as a setting's value; empty: none
};

// Larger requests are refused before they are parsed.
constexpr std::size_t kMaxControlRequest = 65536;

// Parses a request's payload. A text input is read as --control reads the
// text after its code (drelk_common::control_input: decimal words for codes
// 206 and 210, the text itself otherwise); an array input is words of 0 to
// 65535. Throws MqttError with a one-line message.
ControlRequest parse_control_request(const std::string& payload, unsigned data_id);

// {"error": TEXT}: what is published as the result of a request that
// cannot be read.
std::string control_error(const std::string& why);
// {"code": N, "error": TEXT}: the result of a request of code N that is
// not carried out.
std::string control_error(const std::string& why, int code);

}  // namespace drelk_mqtt
