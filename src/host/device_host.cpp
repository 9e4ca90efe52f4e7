/*
 * Drives one device from the host's side: calls go into the device, and what it asks for or
 * publishes leaves through one line and a list of sinks attached to it. When a trace is given, a
 * tracing sink takes the line's place and calls into the device are recorded with their result or
 * error; without one they run just the same. A control code that the device hands on comes back
 * through the reporter, which marks the call open on that thread, and io_control reads the mark
 * once the device has returned.
 */
#include "device_host.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace host {

namespace {

Json::Value registers_json(const std::vector<uint16_t>& registers) {
  Json::Value list(Json::arrayValue);
  for (uint16_t r : registers) list.append(r);
  return list;
}

// Rethrowing is the way to get at the text, since an exception_ptr does not reveal the type it
// holds.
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
  // The entry is written only after the body returns, so whatever the device adds to the trace
  // during the call stands before it.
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

// Opens a control call for this thread, unmarked. Each begin needs one end on the same thread, or
// a stale entry would catch later marks.
void DeviceHost::ControlCalls::begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.emplace_back(std::this_thread::get_id(), false);
}

void DeviceHost::ControlCalls::passed_on() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto call = innermost();
  // With no call open on this thread there is nothing to mark, and the notice is dropped.
  if (call != calls_.end()) call->second = true;
}

bool DeviceHost::ControlCalls::end() {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto call = innermost();
  if (call == calls_.end()) return false;
  const bool passed = call->second;
  calls_.erase(call);
  return passed;
}

// Searches from the back, so nested calls of one thread close in reverse order: with threads A, B,
// A open, A finds the third entry and B the second.
DeviceHost::ControlCalls::Calls::iterator DeviceHost::ControlCalls::innermost() {
  const auto me = std::this_thread::get_id();
  const auto found = std::find_if(calls_.rbegin(), calls_.rend(),
                                  [me](const auto& call) { return call.first == me; });
  // A reverse iterator's base lies one element further on, hence the step before converting; erase
  // needs the forward iterator.
  return found == calls_.rend() ? calls_.end() : std::next(found).base();
}

// Storing history comes near the end of a round, after its record has been sent, so it serves as
// the signal that the round is out.
void DeviceHost::Reporter::store_history(const unsigned char*, unsigned) {
  host_.events().round_published();
}

int DeviceHost::Reporter::io_control(int, const void*, int, void*, int, int&) {
  host_.calls_.passed_on();
  return 0;
}

DeviceHost::DeviceHost(SMDSPDevice* device, LineSide& line, Trace* trace)
    : line_(line),
      trace_(trace),
      tracing_(trace ? std::make_unique<TracingSink>(*trace, line) : nullptr),
      device_(device),
      modbus_(dynamic_cast<SPModbus*>(device)) {
  // The cast in the initializer list has already run here; on a null pointer it just yields null,
  // so this check still gives the right message.
  if (!device_) throw std::invalid_argument("no device");
  if (!modbus_) throw std::invalid_argument("device is not a modbus device");
  wire();
}

DeviceHost::~DeviceHost() = default;

void DeviceHost::add_sink(Northbound& sink) {
  // Only the address is kept, so the sink must stay alive as long as the device may call it.
  sinks_.push_back(&sink);
  wire();
}

// Builds the whole list anew on each call, with the tracing sink first and the reporter last.
void DeviceHost::wire() {
  std::vector<Northbound*> all;
  if (tracing_) all.push_back(tracing_.get());
  all.insert(all.end(), sinks_.begin(), sinks_.end());
  all.push_back(&reporter_);
  device_->attach(tracing_ ? static_cast<LineSide*>(tracing_.get()) : &line_, std::move(all),
                  trace_);
}

bool DeviceHost::init(unsigned data_id, const Json::Value& settings) {
  // Runs outside the traced call, so an exception from here leaves no InitSetting entry.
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
  // The list is built only for a trace, which spares untraced replies the JSON work.
  if (trace_) fields["registers"] = registers_json(registers);
  return traced(
      trace_, "process_payload", std::move(fields), [&] { return modbus_->deliver(registers); },
      record_ret);
}

// The text goes to the trace alone; the device learns only that the exchange failed.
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
  // The input is copied as hex before the call, so the trace shows it as it was even if the device
  // writes to the same buffer.
  fields["in_hex"] = in && inLen > 0 ? hex(in, static_cast<std::size_t>(inLen)) : std::string();
  fields["outLen"] = outLen;
  bool passed_on = false;
  const int answer = traced(
      trace_, "DeviceIoControl", std::move(fields),
      [&] {
        calls_.begin();
        try {
          const int ret = device_->DeviceIoControl(code, in, inLen, out, outLen, outLenRet);
          passed_on = calls_.end();
          return ret;
        } catch (...) {
          // Closes the entry on the failing path too; the mark is of no use then, as no answer is
          // reported.
          calls_.end();
          throw;
        }
      },
      [&](Json::Value& f, int ret) {
        f["ret"] = ret;
        f["outLenRet"] = outLenRet;
        // Keeps the dump inside the caller's buffer: a returned length of 12 with room for 8 shows
        // 8 bytes, a negative one shows none.
        const int shown = std::max(0, std::min(outLenRet, outLen));
        f["out_hex"] = (ret == 0 || passed_on) && out ? hex(out, static_cast<std::size_t>(shown))
                                                      : std::string();
      });
  // Reached only when the call returned; an exception leaves before this and raises no event.
  events().control_answered({code, answer, outLenRet, passed_on});
  return answer;
}

std::string DeviceHost::get_value(unsigned index, const std::string& name) {
  std::string text;
  try {
    device_->Get_Value(index, name);
    // The value itself is discarded: callers get this fixed text or the exception's message, which
    // is how a device reports the state of its data.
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
