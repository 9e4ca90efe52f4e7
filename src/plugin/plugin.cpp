// The plug-in's only exported symbol: the host finds it by its plain name.
#include <memory>
#include <vector>

#include "drelk.h"
#include "host_interface.h"

namespace {

class drelkProvider : public SMDSPDeviceProvider {
 public:
  ~drelkProvider() override = default;
  SMDSPDevice* create() const override { return new drelk(); }
};

}  // namespace

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) std::vector<std::shared_ptr<Provider>>
get_providers() {
  std::vector<std::shared_ptr<Provider>> providers;
  providers.push_back(std::make_shared<drelkProvider>());
  return providers;
}
