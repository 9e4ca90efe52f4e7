// Control input from outside the device: codes 206, 210, 310 and 320 in
// every B-interface mode. Bad input gets -1 or the host's answer; nothing
// may crash, hang or throw.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "drelk.h"
#include "recording_backend.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const int kCodes[] = {206, 210, 310, 320};
  static const BMode kModes[] = {BMode::SignalFile, BMode::FixedAlarms, BMode::ThresholdSettings,
                                 BMode::ThresholdMaps};
  host::RecordingBackend backend;
  drelk device;
  device.attach(&backend, {&backend}, nullptr);
  device.b_mode_ = kModes[data[0] & 3];
  device.unit_index_ = 1 + (data[0] >> 4) % 15;
  const int code = kCodes[(data[0] >> 2) & 3];
  // A heap copy of exactly the input, so reading past it is caught.
  std::vector<uint8_t> in(data + 1, data + size);
  std::vector<uint8_t> out(64);
  int outLenRet = 0;
  device.DeviceIoControl(code, in.empty() ? nullptr : in.data(), static_cast<int>(in.size()),
                         out.data(), static_cast<int>(out.size()), outLenRet);
  return 0;
}
