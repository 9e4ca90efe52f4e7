// The host monitoring framework as a device plug-in sees it.
//
// In production the site host provides these classes; here they are our own
// host layer, a library of its own that the plug-in links against. The order
// in which the virtual operations are declared is an ABI: a plug-in built
// against this header reaches the host only through these slots.
#pragma once

#include <json/value.h>

#include <array>
#include <atomic>
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The plug-in is built with hidden visibility; the host classes keep default
// visibility so the plug-in can reference what the host library defines.
#define DRELK_HOST_API __attribute__((visibility("default")))

namespace host {
class LineSide;
class Northbound;
class Trace;
class System;
}  // namespace host

class SMDSPDevice;
class SMDVDevice;

// The host's controller object; devices only keep a weak reference to it.
class DRELK_HOST_API SMDController {
 public:
  virtual ~SMDController();
};

// Serial parity as the host's serial layer names it.
enum EnumParity { PARITY_NONE = 0, PARITY_ODD = 1, PARITY_EVEN = 2 };

// One threshold check collected during a round and handed to the host's
// batched check at the round's end.
struct rule_value {
  std::string alarm_id;  // alarm ID of the signal
  std::string name;      // display name of the signal
  float value = 0;       // value checked
  int flag = 0;          // integer the device passed along
};

// Local time of a round encoded for a data record: year as unsigned 16-bit
// little-endian, then month, day, hour, minute and second, one byte each.
DRELK_HOST_API std::array<unsigned char, 7> get_ttime(const boost::posix_time::ptime& t);

class DRELK_HOST_API Provider {
 public:
  virtual ~Provider();
};

// A provider makes devices of one kind; the host owns what create() returns.
class DRELK_HOST_API SMDSPDeviceProvider : public Provider {
 public:
  ~SMDSPDeviceProvider() override;
  virtual SMDSPDevice* create() const = 0;
};

// Signature of the entry every plug-in exports as "get_providers".
using get_providers_fn = std::vector<std::shared_ptr<Provider>> (*)();

class DRELK_HOST_API VDeviceInterface {
 public:
  // 1: a device without its own query has no data to offer.
  virtual std::string Get_Value(unsigned index, const std::string& name) const;
  // 2
  virtual bool LoadFromCache(const std::string& text) {
    return LoadFromCache(reinterpret_cast<const unsigned char*>(text.data()),
                         static_cast<int>(text.size()));
  }
  // 3
  virtual bool LoadFromCache(const unsigned char* bytes, int length);
  // 4
  virtual unsigned DataId() const { return dataId_; }
  // 5
  virtual const std::string& DeviceType() const { return deviceType_; }
  // 6
  virtual int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                              int& outLenRet);
  // 7
  virtual void RoundDone();
  // 8
  virtual bool UseControllerDb() { return useControllerDb_; }
  // 9, 10
  virtual ~VDeviceInterface();
  // 11
  virtual void Reset();
  // 12
  virtual bool InitV(SMDVDevice* parent, unsigned dataId, const Json::Value& setting);
  // 13
  virtual bool Init(std::weak_ptr<SMDController> controller, unsigned dataId,
                    const Json::Value& setting);
  // 14
  virtual bool InitSetting(const Json::Value& setting);
  // 15
  virtual bool IsSupportDevice(const std::string& type) const;

 protected:
  unsigned dataId_ = 0;           // the host's data ID of this device
  std::string deviceType_;        // device type text
  bool useControllerDb_ = false;  // host flag, kept for the host's own use
};

class DRELK_HOST_API SMDVDevice : public VDeviceInterface {
 public:
  // Analog report setting of one signal; the fields keep the host's order.
  struct BAOSetting {
    bool absoluteEnabled = false;  // absolute-change rule in force
    float absoluteBand = 0;        // tolerated change, in the signal's units
    bool percentEnabled = false;   // percentage-change rule in force
    float percentBand = 0;         // tolerated change, in percent of the last value
    bool periodEnabled = false;    // periodic rule in force
    float period = 0;              // minutes between periodic reports
    uint32_t lastTime = 0;         // last report, seconds since the Unix epoch
    float lastValue = 0;           // value sent with the last report
  };

  SMDVDevice();
  ~SMDVDevice() override;

  // The host's own answer to control codes a device does not handle.
  int DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                      int& outLenRet) override;
  // 16
  virtual std::shared_ptr<SMDVDevice> GetChildVDevice(unsigned) { return {}; }
  // 17
  virtual std::vector<std::shared_ptr<SMDVDevice>> GetAllChildVDevices() { return {}; }
  // 18
  virtual bool SendSP(int id, const unsigned char* bytes, unsigned length, bool flag);
  // 19
  virtual void SendDelayData(int ms);
  // 20
  virtual bool SendDoData(int channel, char value);
  // 21
  virtual int ReadDi(int channel);
  // 22
  virtual float ReadAi(int channel);
  // 23
  virtual std::string Get_SP_Value(unsigned index, const std::string& name);

  // Host services that are not virtual.
  void SaveDeviceHistory(const unsigned char* bytes, unsigned length);
  void CheckThreshold(const std::string& alarmId, const std::string& name, float value, int flag);
  void CheckThresholdBool(int level, const std::string& text2, const std::string& text3,
                          const std::string& text4, const std::string& text5, bool active,
                          uint16_t sequence);
  void CheckAOReport(const std::string& signalId, float value);
  bool DoBatchCheckThreshold(const std::vector<rule_value>& rules);

  // Wiring done by the host before the device is used: the line side its
  // requests go to, the sinks its results go to (each gets every call, in
  // this order) and the trace it is recorded in; any may be null or empty.
  void attach(host::LineSide* line, std::vector<host::Northbound*> sinks, host::Trace* trace);
  void set_system(host::System* system);
  host::System& system() const { return *system_; }
  host::Trace* trace() const { return trace_; }

  std::atomic<bool> dataReady_{false};            // a round completed or a record was loaded
  boost::posix_time::ptime lastRoundTime_;        // local end time of the last completed round
  bool alarmChanged_ = false;                     // the last batched check reported a change
  uint16_t alarmSequence_ = 1;                    // alarm sequence counter
  std::vector<rule_value> ruleValues_;            // threshold checks collected this round
  std::map<std::string, BAOSetting> aoSettings_;  // analog report settings by signal ID
  std::map<std::string, int> levelTable_;         // host level table
  std::map<std::string, float> valueTable_;       // host value table

 protected:
  host::LineSide* line_ = nullptr;        // where requests, pauses and the port go
  std::vector<host::Northbound*> sinks_;  // where results go, in order
  host::Trace* trace_ = nullptr;          // the trace the device is recorded in, may be null
  host::System* system_;                  // clock and file system
};

class DRELK_HOST_API SMDSPDevice : public SMDVDevice {
 public:
  SMDSPDevice();
  ~SMDSPDevice() override;

  // 11: clears the exchange state of the serial line.
  void Reset() override;
  // 24
  virtual int RefreshStatus();
  // 25: a received frame (register data, big-endian words as on the line).
  virtual int process(unsigned char* frame, unsigned length);
  // 26
  virtual bool IsProcessing();
  // 27
  virtual bool IsStalled();
  // 28
  virtual int SendData(const unsigned char* bytes, unsigned length);
  // 29
  virtual int SendParityData(const unsigned char* bytes, unsigned length, EnumParity parity);
  // 30
  virtual bool OpenPort();
  // 31
  virtual void ClosePort();

  int baudRate_ = 0;  // serial line speed; each device kind sets its own
};

class DRELK_HOST_API SPModbus : public SMDSPDevice {
 public:
  // Registers of a reply, first register first, in host byte order.
  using tab_type = const uint16_t*;

  SPModbus();
  ~SPModbus() override;

  int process(unsigned char* frame, unsigned length) override;
  // 32
  virtual int process_payload(tab_type registers, unsigned count) = 0;
  // 33: the device's own line; the host has already counted the error.
  virtual int on_error() {
    // One write per line, so lines of other threads never interleave with it.
    std::cout.write("SPModbus get error\n", 19).flush();
    return 0;
  }

  // Takes the host's own settings: the analog report settings.
  bool InitSetting(const Json::Value& setting) override;

  void modbus_read_registers(int address, int count);
  void modbus_write_register(int address, int value);
  void modbus_write_registers(int address, int count, const uint16_t* values);

  // Hands a reply's registers to the device's process_payload.
  int deliver(const std::vector<uint16_t>& registers);

  std::atomic<int> stepCode_{0};  // code of the outstanding request
  bool modbusOption_ = false;     // host Modbus option byte
  int slaveAddress_ = 1;          // slave address every request of this device goes to
};

// Reads the analog report settings of a settings document into `out`: the
// member "aoReportSetting", an object keyed by signal ID, each an object with
// optional numbers "absolute" (band), "percent" (band), "period" (minutes),
// "lastValue" and "lastTime" (seconds since the epoch); a present band or
// period enables its rule. Returns one line per problem, none when sound.
DRELK_HOST_API std::vector<std::string> read_ao_settings(
    const Json::Value& setting, std::map<std::string, SMDVDevice::BAOSetting>& out);
