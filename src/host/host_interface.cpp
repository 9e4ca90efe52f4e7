/*
 * Stands between a device and the host: requests, pauses, resets and port opening go to the one
 * attached line, while results fan out to every attached sink in order. A device is wired with
 * attach() before use; without a line its requests are dropped, and without sinks its results
 * reach nobody. Replies come back through SPModbus, which turns bytes into registers and hands
 * them to the device's process_payload. The rest is defaults a device may override and the parsing
 * of the analog report settings.
 */
#include "host_interface.h"

#include <stdexcept>

#include "line_side.h"
#include "northbound.h"
#include "system.h"

namespace {

// Reads an optional number member of a host setting; false when present but
// not a number.
bool read_number(const Json::Value& entry, const char* key, bool& enabled, float& value) {
  // A missing member reads as null and leaves both outputs untouched, so the caller's defaults
  // stand. The entry has to be an object, which read_ao_settings checks first.
  const Json::Value& v = entry[key];
  if (v.isNull()) return true;
  if (!v.isNumeric()) return false;
  enabled = true;
  value = v.asFloat();
  return true;
}

}  // namespace

// The year takes two bytes, low byte first: 2024 is 0x07E8 and becomes E8 07.
std::array<unsigned char, 7> get_ttime(const boost::posix_time::ptime& t) {
  const auto date = t.date();
  const auto time = t.time_of_day();
  const unsigned year = static_cast<unsigned>(date.year());
  return {static_cast<unsigned char>(year & 0xff),
          static_cast<unsigned char>(year >> 8),
          static_cast<unsigned char>(date.month().as_number()),
          static_cast<unsigned char>(date.day().as_number()),
          static_cast<unsigned char>(time.hours()),
          static_cast<unsigned char>(time.minutes()),
          static_cast<unsigned char>(time.seconds())};
}

// Defined out of line so that the vtables of these classes are emitted here, in the host library
// the plug-ins link against.
SMDController::~SMDController() = default;
Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;

// ---- VDeviceInterface

std::string VDeviceInterface::Get_Value(unsigned, const std::string&) const {
  // The text means "data not ready"; DeviceHost::get_value passes it on to its caller.
  throw std::out_of_range("数据未就绪");
}

bool VDeviceInterface::LoadFromCache(const unsigned char*, int) {
  return false;
}

// Refuses every code and reports no output; SMDVDevice replaces this with a round through its
// sinks.
int VDeviceInterface::DeviceIoControl(int, const void*, int, void*, int, int& outLenRet) {
  outLenRet = 0;
  return -1;
}

void VDeviceInterface::RoundDone() {}
VDeviceInterface::~VDeviceInterface() = default;
void VDeviceInterface::Reset() {}

bool VDeviceInterface::InitV(SMDVDevice*, unsigned dataId, const Json::Value&) {
  dataId_ = dataId;
  return true;
}

// Keeps just the data ID: neither the controller nor the settings are used, and InitSetting is not
// called from here.
bool VDeviceInterface::Init(std::weak_ptr<SMDController>, unsigned dataId, const Json::Value&) {
  dataId_ = dataId;
  return true;
}

bool VDeviceInterface::InitSetting(const Json::Value&) {
  return true;
}

bool VDeviceInterface::IsSupportDevice(const std::string& type) const {
  return type == deviceType_;
}

// ---- SMDVDevice

SMDVDevice::SMDVDevice() : system_(&host::System::real()) {}
SMDVDevice::~SMDVDevice() = default;

// Replaces any earlier wiring as a whole. The pointers are borrowed, so the line, sinks and trace
// must outlive their use by the device.
void SMDVDevice::attach(host::LineSide* line, std::vector<host::Northbound*> sinks,
                        host::Trace* trace) {
  line_ = line;
  sinks_ = std::move(sinks);
  trace_ = trace;
}

void SMDVDevice::set_system(host::System* system) {
  // Null brings back the real system, so system_ is never null and system() can dereference it
  // unchecked.
  system_ = system ? system : &host::System::real();
}

int SMDVDevice::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                                int& outLenRet) {
  int answer = 0;
  for (host::Northbound* sink : sinks_) {
    const int ret = sink->io_control(code, in, inLen, out, outLen, outLenRet);
    // The first non-zero answer wins, but the later sinks are still called: answers 0, 5, -1
    // return 5. All sinks share the same output buffer and length, so a later one can overwrite
    // what an earlier one wrote.
    if (answer == 0) answer = ret;
  }
  return answer;
}

bool SMDVDevice::SendSP(int id, const unsigned char* bytes, unsigned length, bool flag) {
  bool taken = true;
  // The call stands left of && so that a sink still gets the record after an earlier one refused
  // it; swapped, the first refusal would cut off the rest. The result is true when all took it,
  // and also when there are no sinks.
  for (host::Northbound* sink : sinks_) taken = sink->publish(id, bytes, length, flag) && taken;
  return taken;
}

void SMDVDevice::SendDelayData(int ms) {
  if (line_) line_->delay(*this, ms);
}

bool SMDVDevice::SendDoData(int, char) {
  return false;
}
int SMDVDevice::ReadDi(int) {
  return 0;
}
float SMDVDevice::ReadAi(int) {
  return 0;
}
std::string SMDVDevice::Get_SP_Value(unsigned, const std::string&) {
  return {};
}

void SMDVDevice::SaveDeviceHistory(const unsigned char* bytes, unsigned length) {
  for (host::Northbound* sink : sinks_) sink->store_history(bytes, length);
}

void SMDVDevice::CheckThreshold(const std::string& alarmId, const std::string& name, float value,
                                int flag) {
  // The sinks are told before the rule is moved into ruleValues_, since the move leaves its texts
  // unspecified.
  rule_value rule{alarmId, name, value, flag};
  for (host::Northbound* sink : sinks_) sink->threshold(rule);
  // The host collects every check of a round for its batched check.
  ruleValues_.push_back(std::move(rule));
}

void SMDVDevice::CheckThresholdBool(int level, const std::string& text2, const std::string& text3,
                                    const std::string& text4, const std::string& text5, bool active,
                                    uint16_t sequence) {
  if (sinks_.empty()) return;
  // Handed over in a value of this thread whose texts keep their capacity, so
  // a round's many alarm reports copy without allocating once warmed up.
  thread_local host::BoolAlarm alarm;
  // The value still holds this thread's previous report, so every parameter has to be assigned
  // again before the sinks see it. The next report on this thread overwrites it, so a sink that
  // wants to keep an alarm needs its own copy.
  alarm.level = level;
  alarm.text2 = text2;
  alarm.text3 = text3;
  alarm.text4 = text4;
  alarm.text5 = text5;
  alarm.active = active;
  alarm.sequence = sequence;
  for (host::Northbound* sink : sinks_) sink->threshold_bool(alarm);
}

void SMDVDevice::CheckAOReport(const std::string& signalId, float value) {
  for (host::Northbound* sink : sinks_) sink->ao_report(signalId, value);
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  bool changed = false;
  // As in SendSP, the call comes first so that every sink checks the rules even once a change is
  // known.
  for (host::Northbound* sink : sinks_) changed = sink->batch_check(rules) || changed;
  return changed;
}

// ---- SMDSPDevice

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset() {
  if (line_) line_->reset(*this);
}

int SMDSPDevice::RefreshStatus() {
  return 1;
}

int SMDSPDevice::process(unsigned char*, unsigned) {
  return 0;
}
bool SMDSPDevice::IsProcessing() {
  return false;
}
bool SMDSPDevice::IsStalled() {
  return false;
}
int SMDSPDevice::SendData(const unsigned char*, unsigned) {
  return -1;
}
int SMDSPDevice::SendParityData(const unsigned char*, unsigned, EnumParity) {
  return -1;
}

bool SMDSPDevice::OpenPort() {
  // Without a line there is no port to open, and that counts as success.
  return line_ ? line_->open_port(*this) : true;
}

void SMDSPDevice::ClosePort() {}

// ---- SPModbus

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

// Pairs bytes into registers: 01 09 becomes 0x0109, or 265. Testing i + 1 < length drops an odd
// last byte and also copes with length 0, where length - 1 would wrap around.
int SPModbus::process(unsigned char* frame, unsigned length) {
  std::vector<uint16_t> registers;
  registers.reserve(length / 2);
  for (unsigned i = 0; i + 1 < length; i += 2) {
    // Modbus sends each register high byte first.
    registers.push_back(static_cast<uint16_t>(frame[i] << 8 | frame[i + 1]));
  }
  return deliver(registers);
}

int SPModbus::deliver(const std::vector<uint16_t>& registers) {
  // The pointer is valid only during this call, as process() passes a local vector; a device has
  // to copy the registers it wants to keep. With no registers the count is 0 and the pointer must
  // not be read.
  return process_payload(registers.data(), static_cast<unsigned>(registers.size()));
}

bool SPModbus::InitSetting(const Json::Value& setting) {
  // One problem makes this false, yet the entries that could be read are already in aoSettings_.
  return read_ao_settings(setting, aoSettings_).empty();
}

// `out` is not cleared: a signal named in the document has its entry replaced whole, the others
// keep theirs. A document without the member is no problem.
std::vector<std::string> read_ao_settings(const Json::Value& setting,
                                          std::map<std::string, SMDVDevice::BAOSetting>& out) {
  std::vector<std::string> problems;
  if (!setting.isObject()) return problems;
  const Json::Value& reports = setting["aoReportSetting"];
  if (reports.isNull()) return problems;
  if (!reports.isObject()) return {"aoReportSetting is not an object"};
  for (const auto& id : reports.getMemberNames()) {
    const Json::Value& entry = reports[id];
    const std::string where = "aoReportSetting." + id;
    if (!entry.isObject()) {
      problems.push_back(where + " is not an object");
      continue;
    }
    SMDVDevice::BAOSetting s;
    bool never = false;  // the last value enables no rule
    // The table refers into s, so reading a number fills the setting directly: "absolute": 0.5
    // sets absoluteEnabled and absoluteBand 0.5. lastValue is a starting state, not a rule, so its
    // flag goes to a throwaway.
    const struct {
      const char* key;
      bool& enabled;
      float& value;
    } numbers[] = {{"absolute", s.absoluteEnabled, s.absoluteBand},
                   {"percent", s.percentEnabled, s.percentBand},
                   {"period", s.periodEnabled, s.period},
                   {"lastValue", never, s.lastValue}};
    for (const auto& n : numbers) {
      if (!read_number(entry, n.key, n.enabled, n.value)) {
        problems.push_back(where + "." + n.key + " is not a number");
      }
    }
    const Json::Value& last = entry["lastTime"];
    // A negative number, a fraction or a text is reported and lastTime stays 0.
    if (last.isUInt()) {
      s.lastTime = last.asUInt();
    } else if (!last.isNull()) {
      problems.push_back(where + ".lastTime is not a time in seconds");
    }
    // Stored even when a member was bad: that member keeps its default and the good ones count.
    // Just an entry that is no object is skipped.
    out[id] = s;
  }
  return problems;
}

void SPModbus::modbus_read_registers(int address, int count) {
  // The values follow the order of Request's fields; the 0 is delay_ms, as pauses are asked for
  // through SendDelayData. The turnaround and timeout left out stay 0, which means the line's own.
  if (line_) line_->request(*this, {host::Request::Read, address, count, {}, 0, slaveAddress_});
}

// The value is cut to 16 bits, so -1 is sent as 65535 and 65537 as 1.
void SPModbus::modbus_write_register(int address, int value) {
  if (!line_) return;
  line_->request(
      *this,
      {host::Request::WriteSingle, address, 1, {static_cast<uint16_t>(value)}, 0, slaveAddress_});
}

void SPModbus::modbus_write_registers(int address, int count, const uint16_t* values) {
  if (!line_) return;
  std::vector<uint16_t> v;
  // Copies the values, so the caller's array need not outlive the call. With a null pointer or a
  // count of 0 or less the request still goes to the line, with that count and no values.
  if (values && count > 0) v.assign(values, values + count);
  line_->request(*this,
                 {host::Request::WriteMultiple, address, count, std::move(v), 0, slaveAddress_});
}
