// A backend that records everything and answers nothing by itself: tests
// take the pending request and feed the reply they want. Part of the test
// library, not of the host layer.
#pragma once

#include <deque>
#include <mutex>
#include <utility>

#include "line_side.h"
#include "northbound.h"

namespace host {

// Serves both sides of a device, as its line and as one of its sinks.
class RecordingBackend : public LineSide, public Northbound {
 public:
  struct Published {
    int id;
    std::vector<unsigned char> bytes;
    bool flag;
  };

  void request(SPModbus& device, const Request& request) override;
  void delay(SMDVDevice& device, int ms) override;
  bool open_port(SMDVDevice& device) override;
  void reset(SMDVDevice& device) override;
  bool publish(int id, const unsigned char* bytes, unsigned length, bool flag) override;
  void store_history(const unsigned char* bytes, unsigned length) override;
  void threshold(const rule_value& rule) override;
  void threshold_bool(const BoolAlarm& alarm) override;
  void ao_report(const std::string& signal_id, float value) override;
  bool batch_check(const std::vector<rule_value>& rules) override;
  int io_control(int code, const void* in, int inLen, void* out, int outLen,
                 int& outLenRet) override;

  // Takes the oldest request not yet answered; throws when there is none.
  Request take();
  bool has_pending() const;

  mutable std::mutex mutex;                            // guards everything below
  std::vector<Request> requests;                       // every request, in order
  std::deque<Request> pending;                         // requests not yet taken
  std::vector<Published> published;                    // SendSP
  std::vector<std::vector<unsigned char>> history;     // SaveDeviceHistory
  std::vector<rule_value> thresholds;                  // CheckThreshold
  std::vector<BoolAlarm> alarms;                       // CheckThresholdBool
  std::vector<std::pair<std::string, float>> reports;  // CheckAOReport
  std::vector<std::size_t> batches;                    // DoBatchCheckThreshold sizes
  std::vector<int> io_codes;                           // codes passed to the host's DeviceIoControl
  int resets = 0;                                      // Reset calls
  int opens = 0;                                       // OpenPort calls
  bool batch_result = false;                           // what DoBatchCheckThreshold answers
  int io_result = 0;                                   // what the host's DeviceIoControl answers

 private:
  int next_delay_ = 0;  // pause asked for before the next request
};

}  // namespace host
