#include "device_host.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace host {

namespace {

Json::Value registers_json(const std::vector<uint16_t>& registers) {
  Json::Value list(Json::arrayValue);
  for (uint16_t r : registers) list.append(r);
  return list;
}

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// Runs one call into the device; records its results, or its exception as
// "error" before passing the exception on.
template <typename F, typename R>
auto traced(Trace* trace, const char* name, Json::Value fields, F&& body, R&& record) {
  try {
    auto ret = body();
    if (trace) {
      record(fields, ret);
      trace->call(name, std::move(fields));
    }
    return ret;
  } catch (...) {
    if (trace) {
      fields["error"] = what_of(std::current_exception());
      trace->call(name, std::move(fields));
    }
    throw;
  }
}

void record_ret(Json::Value& fields, int ret) {
  fields["ret"] = ret;
}

}  // namespace

DeviceHost::DeviceHost(SMDSPDevice* device, Backend& backend, Trace* trace)
    : device_(device), modbus_(dynamic_cast<SPModbus*>(device)), backend_(backend), trace_(trace) {
  if (!device_) throw std::invalid_argument("no device");
  if (!modbus_) throw std::invalid_argument("device is not a modbus device");
  device_->attach(&backend_, trace_);
}

DeviceHost::~DeviceHost() = default;

bool DeviceHost::init(unsigned data_id, const Json::Value& settings) {
  device_->Init({}, data_id, settings);
  return traced(
      trace_, "InitSetting", Json::Value(Json::objectValue),
      [&] { return device_->InitSetting(settings); },
      [](Json::Value& f, bool ret) { f["ret"] = ret; });
}

bool DeviceHost::load_from_cache(const std::string& bytes) {
  Json::Value fields(Json::objectValue);
  fields["length"] = static_cast<Json::UInt64>(bytes.size());
  return traced(
      trace_, "LoadFromCache", std::move(fields), [&] { return device_->LoadFromCache(bytes); },
      [](Json::Value& f, bool ret) { f["ret"] = ret; });
}

int DeviceHost::refresh_status() {
  return traced(
      trace_, "RefreshStatus", Json::Value(Json::objectValue),
      [&] { return device_->RefreshStatus(); }, record_ret);
}

int DeviceHost::reply(const std::vector<uint16_t>& registers) {
  Json::Value fields(Json::objectValue);
  if (trace_) fields["registers"] = registers_json(registers);
  return traced(
      trace_, "process_payload", std::move(fields), [&] { return modbus_->deliver(registers); },
      record_ret);
}

int DeviceHost::error(const std::string& what) {
  Json::Value fields(Json::objectValue);
  fields["what"] = what;
  return traced(
      trace_, "on_error", std::move(fields), [&] { return modbus_->on_error(); },
      [](Json::Value&, int) {});
}

int DeviceHost::io_control(int code, const void* in, int inLen, void* out, int outLen,
                           int& outLenRet) {
  Json::Value fields(Json::objectValue);
  fields["code"] = code;
  fields["in_hex"] = in && inLen > 0 ? hex(in, static_cast<std::size_t>(inLen)) : std::string();
  fields["outLen"] = outLen;
  const unsigned passed_before = detail::passed_on_calls;
  return traced(
      trace_, "DeviceIoControl", std::move(fields),
      [&] { return device_->DeviceIoControl(code, in, inLen, out, outLen, outLenRet); },
      [&](Json::Value& f, int ret) {
        f["ret"] = ret;
        f["outLenRet"] = outLenRet;
        const bool passed_on = detail::passed_on_calls != passed_before;
        const int shown = std::max(0, std::min(outLenRet, outLen));
        f["out_hex"] = (ret == 0 || passed_on) && out ? hex(out, static_cast<std::size_t>(shown))
                                                      : std::string();
      });
}

std::string DeviceHost::get_value(unsigned index, const std::string& name) {
  std::string text;
  try {
    device_->Get_Value(index, name);
    text = "returned a value";
  } catch (const std::exception& e) {
    text = e.what();
  }
  if (trace_) {
    Json::Value fields(Json::objectValue);
    fields["error"] = text;
    trace_->call("Get_Value", std::move(fields));
  }
  return text;
}

}  // namespace host
