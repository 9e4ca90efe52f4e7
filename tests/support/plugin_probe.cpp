// Loads a plug-in as a host process does, with RTLD_NOW so that every symbol
// must bind at once. With --host the host layer is loaded first and made
// global, as the site host has the host classes in its own process; without
// it the plug-in must be refused.
//   plugin_probe [--host LIBRARY] PLUGIN
// Prints "loaded" or the loader's message; exits 0 when the plug-in loaded.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

int refuse(const char* what) {
  const char* why = dlerror();
  std::printf("%s: %s\n", what, why ? why : "unknown error");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const bool with_host = argc == 4 && std::strcmp(argv[1], "--host") == 0;
  if (!with_host && argc != 2) {
    std::fprintf(stderr, "usage: plugin_probe [--host LIBRARY] PLUGIN\n");
    return 2;
  }
  if (with_host && !dlopen(argv[2], RTLD_NOW | RTLD_GLOBAL)) return refuse("host layer");
  void* plugin = dlopen(argv[argc - 1], RTLD_NOW | RTLD_LOCAL);
  if (!plugin) return refuse("plug-in");
  if (!dlsym(plugin, "get_providers")) return refuse("plug-in");
  std::printf("loaded\n");
  return 0;
}
