// The host's side of one device: every call into the device goes through here
// and is recorded in the trace with its results.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "trace.h"

namespace host {

class DRELK_HOST_API DeviceHost {
 public:
  // Takes ownership of the device (destroyed through its virtual destructor)
  // and attaches it to the backend and the trace (which may be null).
  DeviceHost(SMDSPDevice* device, Backend& backend, Trace* trace);
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  // Each call records {"call": ...}; an exception is recorded as "error" and
  // passed on.
  bool init(unsigned data_id, const Json::Value& settings);
  bool load_from_cache(const std::string& bytes);
  int refresh_status();
  int reply(const std::vector<uint16_t>& registers);
  int error(const std::string& what);
  int io_control(int code, const void* in, int inLen, void* out, int outLen, int& outLenRet);
  // Returns the text of the exception Get_Value threw.
  std::string get_value(unsigned index, const std::string& name);

  SMDSPDevice& device() { return *device_; }
  SPModbus& modbus() { return *modbus_; }

 private:
  std::unique_ptr<SMDSPDevice> device_;  // owned device
  SPModbus* modbus_;                     // the same object as a Modbus device
  Backend& backend_;
  Trace* trace_;
};

}  // namespace host
