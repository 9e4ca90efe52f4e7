// The host's side of one device: every call into the device goes through here
// and is recorded in the trace with its results; what the device did is told
// to its listener.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "device_listener.h"
#include "line_side.h"
#include "northbound.h"
#include "trace.h"
#include "tracing_sink.h"

namespace host {

class DRELK_HOST_API DeviceHost {
 public:
  // Takes ownership of the device (destroyed through its virtual destructor)
  // and attaches it to the line side and the trace (which may be null).
  DeviceHost(SMDSPDevice* device, LineSide& line, Trace* trace);
  ~DeviceHost();
  DeviceHost(const DeviceHost&) = delete;
  DeviceHost& operator=(const DeviceHost&) = delete;

  // The device's results also go to `sink`, after the trace and the sinks
  // added before; the sink must outlive this host.
  void add_sink(Northbound& sink);
  // Where the device's events go (none when null); set before the device is
  // used, and outliving this host.
  void set_listener(DeviceListener* listener) { listener_ = listener; }
  DeviceListener& events() { return listener_ ? *listener_ : quiet_; }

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
  // The control calls in progress, by the thread each runs on, and whether
  // the device passed each on to the host: it does so from inside the call.
  class ControlCalls {
   public:
    void begin();
    void passed_on();
    bool end();

   private:
    using Calls = std::vector<std::pair<std::thread::id, bool>>;
    // This thread's innermost call, or end(); the lock is held.
    Calls::iterator innermost();

    std::mutex mutex_;  // calls come from any host thread
    Calls calls_;       // in progress, innermost last
  };

  // The host's own sink, last of the device's: tells a stored record as a
  // published round, after every other sink has it, and notes passed-on
  // controls.
  class Reporter : public Northbound {
   public:
    explicit Reporter(DeviceHost& host) : host_(host) {}
    void store_history(const unsigned char* bytes, unsigned length) override;
    int io_control(int code, const void* in, int inLen, void* out, int outLen,
                   int& outLenRet) override;

   private:
    DeviceHost& host_;  // whose device this is
  };

  void wire();

  LineSide& line_;                        // where the device's requests go
  Trace* trace_;                          // may be null
  std::unique_ptr<TracingSink> tracing_;  // records the device's operations, with a trace
  std::vector<Northbound*> sinks_;        // added by the host program, in order
  DeviceListener* listener_ = nullptr;    // told what the device did
  DeviceListener quiet_;                  // told when nobody listens
  ControlCalls calls_;                    // control calls in progress
  Reporter reporter_{*this};              // the host's own sink
  std::unique_ptr<SMDSPDevice> device_;   // owned; destroyed first, while all it reports to lives
  SPModbus* modbus_;                      // the same object as a Modbus device
};

}  // namespace host
