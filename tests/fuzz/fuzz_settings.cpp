// The settings document (JSON text) and a signal configuration file, both
// from the fuzzer. InitSetting may only fail with the errors it lets pass:
// the JSON library's type error and the INI reader's or the tree's errors.
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/property_tree/ptree.hpp>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "drelk.h"
#include "recording_backend.h"

namespace {

// The device reads ./ini/ relative to the working directory: the fuzz script
// runs this target inside a scratch directory of its own.
void make_ini_dir() {
  static const bool done = [] {
    if (mkdir("ini", 0700) != 0 && errno != EEXIST) abort();
    return true;
  }();
  (void)done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  make_ini_dir();
  // Input: JSON text, a NUL byte, then the INI file's content.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const auto split = input.find('\0');
  const std::string json = input.substr(0, split);
  const std::string ini = split == std::string::npos ? std::string() : input.substr(split + 1);
  {
    std::ofstream file("ini/7.ini", std::ios::binary | std::ios::trunc);
    file << ini;
  }
  Json::CharReaderBuilder builder;
  builder["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value settings;
  std::string errors;
  try {
    if (!reader->parse(json.data(), json.data() + json.size(), &settings, &errors)) return 0;
  } catch (const Json::Exception&) {
    return 0;  // nested past the reader's limit: not a document the host would hand over
  }

  host::RecordingBackend backend;
  drelk device;
  device.attach(&backend, {&backend}, nullptr);
  device.Init({}, 7, settings);
  try {
    device.InitSetting(settings);
  } catch (const Json::LogicError&) {
  } catch (const boost::property_tree::ptree_error&) {
  }
  return 0;
}
