#include "host_interface.h"

#include <stdexcept>

#include "backend.h"
#include "system.h"
#include "trace.h"

namespace host::detail {
thread_local unsigned passed_on_calls = 0;
}  // namespace host::detail

namespace {

Json::Value bytes_arg(const unsigned char* bytes, unsigned length) {
  return bytes ? host::hex(bytes, length) : std::string();
}

// Reads an optional number member of a host setting; false when present but
// not a number.
bool read_number(const Json::Value& entry, const char* key, bool& enabled, float& value) {
  const Json::Value& v = entry[key];
  if (v.isNull()) return true;
  if (!v.isNumeric()) return false;
  enabled = true;
  value = v.asFloat();
  return true;
}

}  // namespace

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

SMDController::~SMDController() = default;
Provider::~Provider() = default;
SMDSPDeviceProvider::~SMDSPDeviceProvider() = default;

// ---- VDeviceInterface

std::string VDeviceInterface::Get_Value(unsigned, const std::string&) const {
  throw std::out_of_range("数据未就绪");
}

bool VDeviceInterface::LoadFromCache(const unsigned char*, int) {
  return false;
}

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

void SMDVDevice::attach(host::Backend* backend, host::Trace* trace) {
  backend_ = backend;
  trace_ = trace;
}

void SMDVDevice::set_system(host::System* system) {
  system_ = system ? system : &host::System::real();
}

int SMDVDevice::DeviceIoControl(int code, const void* in, int inLen, void* out, int outLen,
                                int& outLenRet) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(code);
    args.append(inLen);
    args.append(outLen);
    trace_->op("DeviceIoControl", std::move(args));
  }
  ++host::detail::passed_on_calls;
  return backend_ ? backend_->io_control(code, in, inLen, out, outLen, outLenRet) : 0;
}

bool SMDVDevice::SendSP(int id, const unsigned char* bytes, unsigned length, bool flag) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(id);
    args.append(bytes_arg(bytes, length));
    args.append(length);
    args.append(flag);
    trace_->op("SendSP", std::move(args));
  }
  return backend_ ? backend_->publish(id, bytes, length, flag) : true;
}

void SMDVDevice::SendDelayData(int ms) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(ms);
    trace_->op("SendDelayData", std::move(args));
  }
  if (backend_) backend_->delay(ms);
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
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(bytes_arg(bytes, length));
    args.append(length);
    trace_->op("SaveDeviceHistory", std::move(args));
  }
  if (backend_) backend_->store_history(bytes, length);
}

void SMDVDevice::CheckThreshold(const std::string& alarmId, const std::string& name, float value,
                                int flag) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(alarmId);
    args.append(name);
    args.append(static_cast<double>(value));
    args.append(flag);
    trace_->op("CheckThreshold", std::move(args));
  }
  rule_value rule{alarmId, name, value, flag};
  if (backend_) backend_->threshold(rule);
  // The host collects every check of a round for its batched check.
  ruleValues_.push_back(std::move(rule));
}

void SMDVDevice::CheckThresholdBool(int level, const std::string& text2, const std::string& text3,
                                    const std::string& text4, const std::string& text5, bool active,
                                    uint16_t sequence) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(level);
    args.append(text2);
    args.append(text3);
    args.append(text4);
    args.append(text5);
    args.append(active);
    args.append(sequence);
    trace_->op("CheckThresholdBool", std::move(args));
  }
  if (!backend_) return;
  // Handed over in a value of this thread whose texts keep their capacity, so
  // a round's many alarm reports copy without allocating once warmed up.
  thread_local host::BoolAlarm alarm;
  alarm.level = level;
  alarm.text2 = text2;
  alarm.text3 = text3;
  alarm.text4 = text4;
  alarm.text5 = text5;
  alarm.active = active;
  alarm.sequence = sequence;
  backend_->threshold_bool(alarm);
}

void SMDVDevice::CheckAOReport(const std::string& signalId, float value) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(signalId);
    args.append(static_cast<double>(value));
    trace_->op("CheckAOReport", std::move(args));
  }
  if (backend_) backend_->ao_report(signalId, value);
}

bool SMDVDevice::DoBatchCheckThreshold(const std::vector<rule_value>& rules) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(static_cast<Json::UInt64>(rules.size()));
    trace_->op("DoBatchCheckThreshold", std::move(args));
  }
  return backend_ ? backend_->batch_check(rules) : false;
}

// ---- SMDSPDevice

SMDSPDevice::SMDSPDevice() = default;
SMDSPDevice::~SMDSPDevice() = default;

void SMDSPDevice::Reset() {
  if (trace_) trace_->op("Reset", Json::Value(Json::arrayValue));
  if (backend_) backend_->reset();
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
  if (trace_) trace_->op("OpenPort", Json::Value(Json::arrayValue));
  return backend_ ? backend_->open_port() : true;
}

void SMDSPDevice::ClosePort() {}

// ---- SPModbus

SPModbus::SPModbus() = default;
SPModbus::~SPModbus() = default;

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
  replyRegisters_ = registers;
  return process_payload(replyRegisters_.data(), static_cast<unsigned>(replyRegisters_.size()));
}

bool SPModbus::InitSetting(const Json::Value& setting) {
  return read_ao_settings(setting, aoSettings_).empty();
}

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
    if (last.isUInt()) {
      s.lastTime = last.asUInt();
    } else if (!last.isNull()) {
      problems.push_back(where + ".lastTime is not a time in seconds");
    }
    out[id] = s;
  }
  return problems;
}

void SPModbus::modbus_read_registers(int address, int count) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(address);
    args.append(count);
    trace_->op("modbus_read_registers", std::move(args));
  }
  if (backend_)
    backend_->request(*this, {host::Request::Read, address, count, {}, 0, slaveAddress_});
}

void SPModbus::modbus_write_register(int address, int value) {
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(address);
    args.append(value);
    trace_->op("modbus_write_register", std::move(args));
  }
  if (backend_) {
    backend_->request(
        *this,
        {host::Request::WriteSingle, address, 1, {static_cast<uint16_t>(value)}, 0, slaveAddress_});
  }
}

void SPModbus::modbus_write_registers(int address, int count, const uint16_t* values) {
  std::vector<uint16_t> v;
  if (values && count > 0) v.assign(values, values + count);
  if (trace_) {
    Json::Value args(Json::arrayValue);
    args.append(address);
    args.append(count);
    Json::Value list(Json::arrayValue);
    for (uint16_t x : v) list.append(x);
    args.append(std::move(list));
    trace_->op("modbus_write_registers", std::move(args));
  }
  if (backend_)
    backend_->request(*this, {host::Request::WriteMultiple, address, count, v, 0, slaveAddress_});
}

namespace host {
Backend::~Backend() = default;
}  // namespace host
