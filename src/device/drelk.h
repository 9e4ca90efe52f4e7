// The device class of the fresh-air and air-conditioner linkage controller.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "drelk_data.h"
#include "host_interface.h"
#include "uni_data_device.h"

using DrelkBase = UniDataDevice<drelk_Data_t, SPModbus, 5156>;

class drelk : public DrelkBase {
 public:
  drelk();
  ~drelk() override;

  std::string Get_Value(unsigned index, const std::string& name) const override;
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                      int& outLenRet) override;
  bool InitSetting(const Json::Value& setting) override;
  int RefreshStatus() override;
  int process_payload(SPModbus::tab_type registers, unsigned count) override;
  int on_error() override;
  void RunCheckThreshold() override;
  void GenJsonData() override;

  int32_t unit_index_ = 1;                  // unit polled, 1 to 15
  int32_t meter_number_ = 1;                // meter polled, 1 to 10
  std::atomic<int32_t> controlResult_{-1};  // last control write: -1 pending, 1 ok, 3 failed
  std::atomic<int32_t> expectedEcho_{-1};   // value the pending write must echo
  drelk_Data_t snapshotRecord_{};           // record jsonSnapshot_ shows (snapshotMutex_)

  // Register address of unit register n and of meter register n.
  int unit_address(int n) const { return unit_index_ * 256 + n; }
  int meter_address(int n) const { return (meter_number_ + 15) * 256 + n; }
};
