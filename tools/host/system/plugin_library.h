// A device plug-in loaded the way the site host loads one: dlopen, the
// exported get_providers, then create on the first device provider.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host_interface.h"

namespace drelk_host {

// A failure the host program reports in one line and exits on.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PluginLibrary {
 public:
  // Throws HostError naming the cause when the plug-in does not load.
  explicit PluginLibrary(const std::string& path);
  // Devices made by create() must be gone before this runs.
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // A new device; the caller owns it. Throws HostError.
  SMDSPDevice* create() const;
  const std::string& path() const { return path_; }

 private:
  std::string path_;                                  // as loaded
  void* handle_ = nullptr;                            // dlopen handle
  std::vector<std::shared_ptr<Provider>> providers_;  // what get_providers returned
};

// The plug-in from the running program's own location: beside it, then where
// an installed tree keeps it (../lib/<multiarch>/drelk/), then where the
// build tree does (../lib/).
std::string default_plugin_path();

}  // namespace drelk_host
