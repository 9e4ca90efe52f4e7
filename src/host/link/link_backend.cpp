#include "link_backend.h"

#include <cmath>
#include <exception>
#include <stdexcept>

namespace host {

LinkBackend::LinkBackend(Link& link, EventLoop& loop, RecordStore* store, double delay_scale)
    : link_(link), loop_(loop), store_(store), delay_scale_(delay_scale) {}

void LinkBackend::serve(DeviceHost& host) {
  hosts_[&host.modbus()] = &host;
}

void LinkBackend::request(SPModbus& device, const Request& r) {
  auto found = hosts_.find(&device);
  if (found == hosts_.end())
    throw std::logic_error("request from a device this host does not serve");
  Request queued = r;
  queued.delay_ms = pending_delay_;
  pending_delay_ = 0;
  const auto pause = std::chrono::milliseconds(std::lround(queued.delay_ms * delay_scale_));
  ++queued_;
  DeviceHost& host = *found->second;
  loop_.after(pause, [this, &host, queued] { exchange(host, queued); });
}

void LinkBackend::exchange(DeviceHost& host, Request r) {
  Outcome outcome = link_.transact(r);
  --queued_;  // before the reply: the device may queue its next request
  exchanges_.push_back({r, outcome});
  try {
    if (outcome.ok()) {
      host.reply(outcome.registers);
    } else {
      host.error(describe(r) + ": " + outcome.detail);
    }
  } catch (const std::exception& e) {
    device_error_ = e.what();
  } catch (...) {
    device_error_ = "unknown exception";
  }
}

void LinkBackend::delay(SMDVDevice&, int ms) {
  if (ms > 0) pending_delay_ += ms;
}

bool LinkBackend::open_port(SMDVDevice&) {
  return link_.open();
}

void LinkBackend::reset(SMDVDevice&) {
  // The exchange is over: a pause asked for and not used must not delay
  // the next round's first request.
  pending_delay_ = 0;
}

bool LinkBackend::publish(int, const unsigned char*, unsigned, bool) {
  ++published_;
  return true;
}

void LinkBackend::store_history(const unsigned char* bytes, unsigned length) {
  ++stored_;
  if (!store_) return;
  std::string failed = store_->store(bytes, length);
  if (!failed.empty()) store_error_ = std::move(failed);
}

void LinkBackend::threshold(const rule_value&) {}

void LinkBackend::threshold_bool(const BoolAlarm& alarm) {
  // An alarm is known by its two identifying texts.
  const std::string key = alarm.text2 + '\x1f' + alarm.text3;
  auto [it, fresh] = alarm_states_.emplace(key, alarm.active);
  if (fresh ? alarm.active : it->second != alarm.active) {
    it->second = alarm.active;
    alarm_changes_.push_back(alarm);
    alarms_changed_ = true;
  }
}

void LinkBackend::ao_report(const std::string&, float) {
  ++reports_;
}

bool LinkBackend::batch_check(const std::vector<rule_value>&) {
  const bool changed = alarms_changed_;
  alarms_changed_ = false;
  return changed;
}

int LinkBackend::io_control(int, const void*, int, void*, int, int&) {
  // This host has no control codes of its own: what the device wrote into
  // the output stays as it is.
  return 0;
}

std::vector<LinkBackend::Exchange> LinkBackend::take_exchanges() {
  return std::exchange(exchanges_, {});
}

std::string LinkBackend::take_device_error() {
  return std::exchange(device_error_, {});
}

std::vector<BoolAlarm> LinkBackend::take_alarm_changes() {
  return std::exchange(alarm_changes_, {});
}

std::string LinkBackend::take_store_error() {
  return std::exchange(store_error_, {});
}

}  // namespace host
