// The outputs of a run together: each call goes to every output, in the
// order they were added.
#pragma once

#include <memory>
#include <vector>

#include "round_outputs.h"

namespace drelk_host {

class OutputSet : public RoundOutputs {
 public:
  void add(std::unique_ptr<RoundOutputs> output) { outputs_.push_back(std::move(output)); }
  bool empty() const { return outputs_.empty(); }

  void device_slave(unsigned data_id, int slave) override;
  void device_settings(unsigned data_id, const Json::Value& settings) override;
  void add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) override;
  void remove_device(unsigned data_id) override;
  void round_ended(unsigned data_id, bool completed, const Json::Value& link) override;
  void device_counts(unsigned data_id, const DeviceCounts& counts) override;
  void device_health(unsigned data_id, const Json::Value& health) override;
  void line_state(bool up) override;
  void tick(Clock::time_point now) override;
  void end() override;
  // The first output's that is lost.
  std::string lost() const override;
  // The members of every output's summary in one object.
  Json::Value summary() const override;

 private:
  std::vector<std::unique_ptr<RoundOutputs>> outputs_;
};

}  // namespace drelk_host
