// Where the signal configuration file of mode 1 is looked for, in search
// order: the device reads the first that exists, and the host program
// checks that one before the device is configured.
#pragma once

#include <array>
#include <string>

namespace drelk_config {

// Only the data ID and the fixed device type go into the names, never text
// from the settings.
inline std::array<std::string, 8> signal_file_names(unsigned data_id, const std::string& type) {
  const std::string id = std::to_string(data_id);
  return {"./ini/" + id + ".yaml",          "./ini/" + id + ".ini",
          "./ini/" + type + ".yaml",        "./ini/" + type + ".ini",
          "./ini/grivon/" + id + ".yaml",   "./ini/grivon/" + id + ".ini",
          "./ini/grivon/" + type + ".yaml", "./ini/grivon/" + type + ".ini"};
}

}  // namespace drelk_config
