// The host program's backend: the device's Modbus requests go over a Link,
// one at a time from the event loop; its records go to the record store.
//
// A request the device issues from inside process_payload is queued and
// sent after that call has returned, so replies never nest. A pause the
// device asks for (SendDelayData) delays its next request on the loop's
// clock, scaled by `delay_scale`.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "device_host.h"
#include "event_loop.h"
#include "line_side.h"
#include "link.h"
#include "northbound.h"
#include "record_store.h"

namespace host {

class LinkBackend : public LineSide, public Northbound {
 public:
  // One exchange as it went.
  struct Exchange {
    Request request;  // as sent, delay_ms the pause it waited
    Outcome outcome;  // what the line gave
  };
  // `store` may be null. `delay_scale` multiplies every pause (1: as asked).
  LinkBackend(Link& link, EventLoop& loop, RecordStore* store, double delay_scale = 1.0);

  // The device whose requests this backend carries; its replies go back
  // through the host side, so the trace records them.
  void serve(DeviceHost& host);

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

  // Requests queued or on the line.
  bool busy() const { return queued_ > 0; }
  // Exchanges since the last take_exchanges().
  std::vector<Exchange> take_exchanges();
  // What the device threw while handling a reply; empty when nothing.
  std::string take_device_error();
  // Alarm states that changed since the last take_alarm_changes().
  std::vector<BoolAlarm> take_alarm_changes();
  // Problems of the record store since the last call.
  std::string take_store_error();

  uint64_t published() const { return published_; }  // records published
  uint64_t stored() const { return stored_; }        // records stored as history
  uint64_t reports() const { return reports_; }      // analog values reported

 private:
  void exchange(DeviceHost& host, Request request);

  Link& link_;                                    // the line
  EventLoop& loop_;                               // runs the exchanges
  RecordStore* store_;                            // cache and history, may be null
  double delay_scale_;                            // multiplies every pause
  std::map<const SPModbus*, DeviceHost*> hosts_;  // served devices
  int pending_delay_ = 0;                         // pause asked for before the next request
  unsigned queued_ = 0;                           // requests queued or on the line
  std::vector<Exchange> exchanges_;               // since the last take
  std::string device_error_;                      // since the last take
  std::string store_error_;                       // since the last take
  std::map<std::string, bool> alarm_states_;      // last state of every boolean alarm
  std::vector<BoolAlarm> alarm_changes_;          // since the last take
  bool alarms_changed_ = false;                   // a state changed since the last batch
  uint64_t published_ = 0;                        // records published
  uint64_t stored_ = 0;                           // records stored as history
  uint64_t reports_ = 0;                          // analog values reported
};

}  // namespace host
