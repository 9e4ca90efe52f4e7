// Where the broker password comes from: a file or the environment, never
// the command line, where every user of the machine could read it.
#pragma once

#include <cstddef>
#include <string>

namespace drelk_mqtt {

// The environment variable that may hold the password.
constexpr const char* kPasswordVariable = "DRELK_MQTT_PASSWORD";

// The longest password MQTT carries: its length is a 16-bit field.
constexpr std::size_t kMaxPassword = 65535;

// The first line of `bytes`, without its line end ("\n" or "\r\n").
std::string first_line(const std::string& bytes);

// The first line of the regular file `path`, without its line end; never
// more than a line of kMaxPassword bytes is read. Throws MqttError naming
// the file (never its content) when it cannot be read, is not a regular
// file, or its first line is empty or longer than that.
std::string read_password_file(const std::string& path);

// The password: from `path` when one is named, else `environment` (the
// variable's value, or null when it is not set); empty when neither.
std::string broker_password(const std::string& path, const char* environment);

}  // namespace drelk_mqtt
