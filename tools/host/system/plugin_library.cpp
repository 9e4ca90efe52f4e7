/*
 * Loads a device plug-in, keeps the providers its entry point returns, and has the first provider
 * of the device kind make devices. The library stays open from constructor to destructor, because
 * the providers' code runs from it. A separate function finds the plug-in relative to the running
 * executable.
 */
#include "plugin_library.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>

namespace drelk_host {

PluginLibrary::PluginLibrary(const std::string& path) : path_(path) {
  // RTLD_NOW resolves every symbol here, so an incomplete plug-in fails at load and not at a later
  // call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    throw HostError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
  }
  auto entry = reinterpret_cast<get_providers_fn>(dlsym(handle_, "get_providers"));
  if (!entry) {
    // A constructor that throws gets no destructor call, so the handle must be closed here.
    dlclose(handle_);
    throw HostError("plug-in " + path + " exports no get_providers");
  }
  try {
    providers_ = entry();
  } catch (const std::exception& e) {
    dlclose(handle_);
    throw HostError("get_providers of " + path + " failed: " + e.what());
  }
}

PluginLibrary::~PluginLibrary() {
  // The providers' code lives in the library.
  providers_.clear();
  dlclose(handle_);
}

SMDSPDevice* PluginLibrary::create() const {
  for (const auto& p : providers_) {
    // Providers of other kinds give null and are passed over.
    auto* provider = dynamic_cast<SMDSPDeviceProvider*>(p.get());
    if (!provider) continue;
    SMDSPDevice* device = nullptr;
    try {
      device = provider->create();
    } catch (const std::exception& e) {
      throw HostError("the plug-in could not create its device: " + std::string(e.what()));
    }
    if (!device) throw HostError("the plug-in created no device");
    return device;
  }
  throw HostError("plug-in " + path_ + " provides no device");
}

std::string default_plugin_path() {
  std::error_code error;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "drelk.so";
  const auto dir = exe.parent_path();
  const std::filesystem::path candidates[] = {dir / "drelk.so", dir / DRELK_PLUGIN_INSTALLED,
                                              dir / DRELK_PLUGIN_BUILT};
  for (const auto& candidate : candidates) {
    if (std::filesystem::exists(candidate, error)) return candidate.lexically_normal().string();
  }
  // None exists: the installed path is still returned, so the load error names a full path.
  return (dir / DRELK_PLUGIN_INSTALLED).lexically_normal().string();
}

}  // namespace drelk_host
