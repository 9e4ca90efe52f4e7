// Where the broker password comes from: a file or the environment, never
// the command line, where every user of the machine could read it.
#pragma once

#include <string>

namespace drelk_mqtt {

// The environment variable that may hold the password.
constexpr const char* kPasswordVariable = "DRELK_MQTT_PASSWORD";

// The first line of `path`, without its line end. Throws MqttError naming
// the file (never its content) when it cannot be read or is empty.
std::string read_password_file(const std::string& path);

// The password: from `path` when one is named, else `environment` (the
// variable's value, or null when it is not set); empty when neither.
std::string broker_password(const std::string& path, const char* environment);

}  // namespace drelk_mqtt
