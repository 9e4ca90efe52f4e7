// --print: every round of every device printed on the output kept for it,
// as a readable block or one JSON Lines object: a completed one with its
// record, a stopped one with why, each with the device's health.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "device_events.h"
#include "file_descriptor.h"
#include "round_outputs.h"
#include "round_record.h"

namespace drelk_host {

class PrintOutput : public RoundOutputs {
 public:
  PrintOutput(PrintFormat format, host::FileDescriptor out);

  void add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) override;
  void remove_device(unsigned data_id) override;
  void round_ended(unsigned data_id, bool completed, const Json::Value& link) override;
  void device_health(unsigned data_id, const Json::Value& health) override;
  Json::Value summary() const override;

 private:
  struct Device {
    DeviceEvents events;  // the device's sink
    LinkChange link;      // its counters since its last printed round
    Json::Value health;   // as last told
  };
  void write(const std::string& text);

  PrintFormat format_;
  host::FileDescriptor out_;                             // the program's own standard output
  std::map<unsigned, std::unique_ptr<Device>> devices_;  // by data ID; a sink's address stays
  std::string lost_;  // why printing stopped; empty while it works
};

}  // namespace drelk_host
