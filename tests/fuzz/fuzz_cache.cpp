// Bytes handed back from the host's cache: any length, any content.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drelk.h"
#include "recording_backend.h"
#include "system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static host::FakeSystem clock(1700000000);
  host::RecordingBackend backend;
  drelk device;
  device.attach(&backend, {&backend}, nullptr);
  device.set_system(&clock);
  device.b_mode_ = static_cast<BMode>(size > 0 ? data[0] % 6 : 1);
  std::vector<uint8_t> bytes(data, data + size);
  device.LoadFromCache(bytes.data(), static_cast<int>(bytes.size()));
  // The snapshot of whatever was loaded, as the host would fetch it.
  std::vector<uint8_t> out(16384);
  int outLenRet = 0;
  device.DeviceIoControl(801, nullptr, 0, out.data(), static_cast<int>(out.size()), outLenRet);
  return 0;
}
