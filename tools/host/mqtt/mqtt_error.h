// Failures of the MQTT output that the host reports in one line: a bad
// option, an unreadable password file, a client the library cannot make.
#pragma once

#include <stdexcept>

namespace drelk_mqtt {

class MqttError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace drelk_mqtt
