#include "password.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "mqtt_error.h"

namespace drelk_mqtt {

std::string read_password_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw MqttError("--mqtt-password-file " + path + ": " + std::strerror(errno));
  }
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (line.empty()) throw MqttError("--mqtt-password-file " + path + ": the first line is empty");
  return line;
}

std::string broker_password(const std::string& path, const char* environment) {
  if (!path.empty()) return read_password_file(path);
  return environment ? environment : "";
}

}  // namespace drelk_mqtt
