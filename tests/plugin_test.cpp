#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <sstream>
#include <string>

#include "drelk.h"
#include "host_interface.h"

namespace {

struct Library {
  void* handle = dlopen(DRELK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  ~Library() {
    if (handle) dlclose(handle);
  }
};

// The host finds the plug-in's one entry by its plain name and gets exactly
// one provider, whose devices start with every default.
TEST(Plugin, ProviderCreatesDefaultDevice) {
  Library lib;
  ASSERT_NE(lib.handle, nullptr) << dlerror();
  auto entry = reinterpret_cast<get_providers_fn>(dlsym(lib.handle, "get_providers"));
  ASSERT_NE(entry, nullptr) << dlerror();
  {
    auto providers = entry();
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].use_count(), 1);
    auto provider = std::dynamic_pointer_cast<SMDSPDeviceProvider>(providers[0]);
    ASSERT_TRUE(provider);
    std::unique_ptr<SMDSPDevice> device(provider->create());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->DeviceType(), "drelk");
    EXPECT_EQ(device->baudRate_, 9600);
    auto* modbus = dynamic_cast<SPModbus*>(device.get());
    ASSERT_NE(modbus, nullptr);
    EXPECT_TRUE(modbus->modbusOption_);
    // The object is a drelk built from the same sources as this test's copy,
    // so its members can be read through this test's class definition.
    const auto& d = static_cast<const drelk&>(*device);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&d.record_);
    for (int i = 0; i < 119; ++i) EXPECT_EQ(bytes[i], 0) << "byte=" << i;
    EXPECT_EQ(d.b_mode_, BMode::SignalFile);
    EXPECT_EQ(d.unit_index_, 1);
    EXPECT_EQ(d.meter_number_, 1);
    EXPECT_EQ(d.controlResult_, -1);
    EXPECT_EQ(d.expectedEcho_, -1);
    EXPECT_TRUE(d.jsonSnapshot_.isNull());
    EXPECT_TRUE(d.snapshotTime_.is_not_a_date_time());
  }
}

std::set<std::string> dynamic_symbols(const char* flags) {
  std::string command = std::string("nm -D ") + flags + " " + DRELK_PLUGIN_PATH;
  std::set<std::string> names;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return names;
  char line[4096];
  while (fgets(line, sizeof line, p)) {
    std::istringstream in(line);
    std::string a, b, c;
    in >> a >> b >> c;
    names.insert(c.empty() ? b : c);
  }
  pclose(p);
  return names;
}

// Only get_providers is exported; the host layer's code stays in the host.
TEST(Plugin, ExportsOnlyTheEntry) {
  auto defined = dynamic_symbols("--defined-only");
  ASSERT_FALSE(defined.empty()) << "nm gave no output";
  std::set<std::string> expected{"get_providers"};
  for (const char* linker : {"_init", "_fini", "__bss_start", "_edata", "_end"}) {
    defined.erase(linker);
  }
  EXPECT_EQ(defined, expected);
  // Host operations are referenced, not defined, by the plug-in.
  auto undefined = dynamic_symbols("--undefined-only");
  EXPECT_TRUE(undefined.count("_ZN8SPModbus21modbus_read_registersEii"));
  EXPECT_TRUE(undefined.count("_ZN11SMDSPDevice13RefreshStatusEv"));
}

}  // namespace
