#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "drelk.h"
#include "fixture.h"

namespace {

// Slot (from 1) of a virtual member function in the virtual table, read from
// the Itanium representation of a pointer to member function.
template <typename M>
long slot_of(M member) {
  struct Rep {
    std::uintptr_t ptr;
    std::ptrdiff_t adj;
  };
  static_assert(sizeof(M) == sizeof(Rep), "Itanium pointer to member");
  Rep r;
  std::memcpy(&r, &member, sizeof r);
#if defined(__arm__)
  // The ARM variant keeps the virtual flag in adj, as code addresses may be odd.
  if (!(r.adj & 1)) return -1;
  return static_cast<long>(r.ptr / sizeof(void*)) + 1;
#else
  if (!(r.ptr & 1)) return -1;
  return static_cast<long>((r.ptr - 1) / sizeof(void*)) + 1;
#endif
}

// The host reaches the device only through these slots; their order is ABI.
TEST(Slots, VirtualOperationsKeepTheirOrder) {
  using V = VDeviceInterface;
  struct Case {
    const char* name;
    long slot, expected;
  };
  const Case cases[] = {
      {"Get_Value", slot_of(&drelk::Get_Value), 1},
      {"LoadFromCache(string)",
       slot_of(static_cast<bool (V::*)(const std::string&)>(&V::LoadFromCache)), 2},
      {"LoadFromCache(bytes)",
       slot_of(
           static_cast<bool (DrelkBase::*)(const unsigned char*, int)>(&DrelkBase::LoadFromCache)),
       3},
      {"DataId", slot_of(&drelk::DataId), 4},
      {"DeviceType", slot_of(&drelk::DeviceType), 5},
      {"DeviceIoControl", slot_of(&drelk::DeviceIoControl), 6},
      {"RoundDone", slot_of(&drelk::RoundDone), 7},
      {"UseControllerDb", slot_of(&drelk::UseControllerDb), 8},
      {"Reset", slot_of(&drelk::Reset), 11},
      {"InitV", slot_of(&drelk::InitV), 12},
      {"Init", slot_of(&drelk::Init), 13},
      {"InitSetting", slot_of(&drelk::InitSetting), 14},
      {"IsSupportDevice", slot_of(&drelk::IsSupportDevice), 15},
      {"GetChildVDevice", slot_of(&drelk::GetChildVDevice), 16},
      {"GetAllChildVDevices", slot_of(&drelk::GetAllChildVDevices), 17},
      {"SendSP", slot_of(&drelk::SendSP), 18},
      {"SendDelayData", slot_of(&drelk::SendDelayData), 19},
      {"SendDoData", slot_of(&drelk::SendDoData), 20},
      {"ReadDi", slot_of(&drelk::ReadDi), 21},
      {"ReadAi", slot_of(&drelk::ReadAi), 22},
      {"Get_SP_Value", slot_of(&drelk::Get_SP_Value), 23},
      {"RefreshStatus", slot_of(&drelk::RefreshStatus), 24},
      {"process", slot_of(&drelk::process), 25},
      {"IsProcessing", slot_of(&drelk::IsProcessing), 26},
      {"IsStalled", slot_of(&drelk::IsStalled), 27},
      {"SendData", slot_of(&drelk::SendData), 28},
      {"SendParityData", slot_of(&drelk::SendParityData), 29},
      {"OpenPort", slot_of(&drelk::OpenPort), 30},
      {"ClosePort", slot_of(&drelk::ClosePort), 31},
      {"process_payload", slot_of(&drelk::process_payload), 32},
      {"on_error", slot_of(&drelk::on_error), 33},
      {"RunCheckThreshold", slot_of(&drelk::RunCheckThreshold), 34},
      {"GenJsonData", slot_of(&drelk::GenJsonData), 35},
  };
  for (const auto& c : cases) EXPECT_EQ(c.slot, c.expected) << "operation=" << c.name;
}

// A call through a host base pointer reaches the device's own override.
TEST(Slots, CallsThroughBasesReachTheDevice) {
  drelk device;
  VDeviceInterface& v = device;
  EXPECT_EQ(v.DeviceType(), "drelk");
  SMDSPDevice& sp = device;
  host::RecordingBackend backend;
  device.attach(&backend, {&backend}, nullptr);
  EXPECT_EQ(sp.RefreshStatus(), 1);  // drelk's: issues the first request
  ASSERT_EQ(backend.requests.size(), 1u);
  EXPECT_EQ(backend.requests[0].address, 0);
  EXPECT_EQ(backend.requests[0].count, 14);
  SPModbus& m = device;
  EXPECT_EQ(device.stepCode_, 11);
  m.stepCode_ = 501;  // a code that changes nothing
  EXPECT_EQ(m.process_payload(nullptr, 0), 1);
}

}  // namespace
