// --print: every round of every device printed on the output kept for it,
// as a readable block, one JSON Lines object or a summary line: a completed
// one with its record, a stopped one with why, each with the device's
// health. The units of one controller (the devices at one slave address)
// read the same controller-wide members: the table and the summary show
// them with the rounds of one of its devices, not under every unit. The
// rounds never wait on the reader: a round it has no room for is dropped
// and counted (told once), and an output that fails is lost, which ends the
// run.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device_events.h"
#include "file_descriptor.h"
#include "round_outputs.h"
#include "round_record.h"
#include "stream_writer.h"

namespace drelk_host {

// A device of the run as the print sees it, to place its controller's
// members.
struct PrintedDevice {
  unsigned data_id = 0;   // its data ID
  int slave = 0;          // its controller's address
  uint64_t joined = 0;    // its place in the order the devices joined
  bool completed = true;  // its last round stored a record (so far, none failed)
};

// The data ID of the device whose rounds show the controller-wide members
// of the controller at `slave`: the first to join of its devices whose last
// round completed, so a unit that fails leaves them to another; the first
// to join when none did. 0 when no device is at `slave`.
unsigned controller_shown_by(const std::vector<PrintedDevice>& devices, int slave);

class PrintOutput : public RoundOutputs {
 public:
  using Log = std::function<void(const std::string& line)>;

  // `log` tells, once, that the reader is not keeping up.
  PrintOutput(PrintFormat format, host::FileDescriptor out, Log log);

  void add_device(unsigned data_id, host::DeviceHost& device, ControlQueue& controls) override;
  void remove_device(unsigned data_id) override;
  void round_ended(unsigned data_id, bool completed, const Json::Value& link) override;
  void device_health(unsigned data_id, const Json::Value& health) override;
  void tick(Clock::time_point now) override;
  void end() override;
  std::string lost() const override;
  Json::Value summary() const override;

 private:
  // Hands a round's text to the writer; a drop is told once.
  void write(const std::string& text);

  struct Device {
    DeviceEvents events;  // the device's sink
    LinkChange link;      // its counters since its last printed round
    Json::Value health;   // as last told
    PrintedDevice place;  // where it stands for its controller's members
  };

  unsigned controller_shown_by(int slave) const;

  PrintFormat format_;
  StreamWriter writer_;                                  // the program's own standard output
  Log log_;                                              // the host's messages
  std::map<unsigned, std::unique_ptr<Device>> devices_;  // by data ID; a sink's address stays
  bool drop_told_ = false;                               // the first dropped round was told
  uint64_t joined_ = 0;                                  // devices joined so far
};

}  // namespace drelk_host
