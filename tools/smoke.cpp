// Loads drelk.so the way the site host does and prints the device type.
#include <dlfcn.h>

#include <iostream>
#include <memory>
#include <string>

#include "host_interface.h"

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : DRELK_PLUGIN_PATH;
  // RTLD_NOW resolves the plug-in's undefined functions here, so a missing one fails the load
  // rather than a later call.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    std::cerr << "drelk-smoke: cannot load plug-in: " << dlerror() << "\n";
    return 1;
  }
  auto entry = reinterpret_cast<get_providers_fn>(dlsym(handle, "get_providers"));
  if (!entry) {
    std::cerr << "drelk-smoke: plug-in has no get_providers\n";
    return 1;
  }
  {
    // The inner block destroys the providers and devices before dlclose, because their destructors
    // may be code inside the plug-in.
    auto providers = entry();
    std::cout << "providers: " << providers.size() << "\n";
    for (auto& p : providers) {
      auto provider = std::dynamic_pointer_cast<SMDSPDeviceProvider>(p);
      // Providers of another kind give a null cast and are passed over.
      if (!provider) continue;
      std::unique_ptr<SMDSPDevice> device(provider->create());
      std::cout << "device type: " << device->DeviceType() << "\n";
    }
  }
  dlclose(handle);
  return 0;
}
