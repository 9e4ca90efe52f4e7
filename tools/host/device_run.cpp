#include "device_run.h"

#include <stdexcept>

#include "cache_check.h"
#include "drelk_data.h"
#include "plugin_library.h"

namespace drelk_host {

DeviceRun::DeviceRun(SiteDevice entry, uint64_t serial, host::Trace& trace,
                     std::function<bool()> tagged, std::chrono::seconds sync_window,
                     const host::EventLoop::Time& time)
    : entry_(std::move(entry)),
      time_(time),
      serial_(serial),
      trace_(std::make_unique<host::Trace>(trace, entry_.data_id, std::move(tagged))) {
  host::RecordKind kind;
  kind.size = sizeof(drelk_Data_t);
  kind.foreign = [id = entry_.data_id](const unsigned char* bytes, std::size_t length) {
    return foreign_record(bytes, length, id);
  };
  try {
    store_ = std::make_unique<host::RecordStore>(entry_.cache, entry_.history, std::move(kind),
                                                 sync_window);
    cached_ = store_->found_cache();
  } catch (const std::runtime_error& e) {
    throw HostError(e.what());
  }
}

DeviceRun::~DeviceRun() = default;

void DeviceRun::attach(std::unique_ptr<SMDSPDevice> device, host::LinkBackend& backend, int slave) {
  alarms_ = std::make_unique<host::AlarmBook>(watch_);
  records_ = std::make_unique<host::RecordSink>(*store_, watch_, [this] { return time_.now(); });
  host_ = std::make_unique<host::DeviceHost>(device.release(), backend, trace_.get());
  host_->add_sink(*alarms_);
  host_->add_sink(*records_);
  host_->set_listener(&watch_);
  backend.serve(*host_);
  host_->modbus().slaveAddress_ = slave;
}

void DeviceRun::configure() {
  bool taken = false;
  try {
    taken = host_->init(entry_.data_id, entry_.settings);
  } catch (const std::exception& e) {
    // An INI error names its file and line itself.
    throw HostError(std::string("InitSetting failed: ") + e.what());
  } catch (...) {
    throw HostError("InitSetting failed with an unknown exception");
  }
  if (!taken) throw HostError("the plug-in refused the settings");
}

void DeviceRun::detach(host::LinkBackend& backend) {
  if (host_) backend.leave(*host_);
}

}  // namespace drelk_host
