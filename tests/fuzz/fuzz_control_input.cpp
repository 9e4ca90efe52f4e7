// Control input as the host takes it from outside before the device sees
// it: the text after a --control code (the site file's too) and an MQTT
// control request. The first byte picks the path and the code; what is
// refused is refused with the parsers' own exceptions, nothing else may
// escape, and the words of a write always come out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "control_input.h"
#include "control_request.h"
#include "mqtt_error.h"

namespace {

void command_line_input(int code, const std::string& text) {
  try {
    const std::string input = drelk_common::control_input(code, text);
    if (drelk_common::takes_words(code) && (input.size() < 4 || input.size() % 2 != 0)) abort();
  } catch (const std::invalid_argument&) {
  }
}

void mqtt_request(const std::string& payload) {
  try {
    const drelk_mqtt::ControlRequest r = drelk_mqtt::parse_control_request(payload, 1);
    if (drelk_common::takes_words(r.code) && (r.input.size() < 4 || r.input.size() % 2 != 0)) {
      abort();
    }
  } catch (const drelk_mqtt::MqttError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kCodes[] = {206, 210, 310, 320};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] & 1) {
    mqtt_request(text);
  } else {
    command_line_input(kCodes[(data[0] >> 1) & 3], text);
  }
  return 0;
}
