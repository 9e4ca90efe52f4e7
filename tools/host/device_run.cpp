/*
 * Brings up one device of the site in steps. The constructor opens its record store and loads the
 * cache, attach() builds the host with its sinks and registers it with the backend, and
 * configure() hands the settings to the plug-in. attach() must come before configure(), which uses
 * host_ unchecked.
 */
#include "device_run.h"

#include <stdexcept>

#include "plugin_library.h"

namespace drelk_host {

// trace_ takes the ID from entry_, as the parameter has been moved from; entry_ must therefore be
// initialised first.
DeviceRun::DeviceRun(SiteDevice entry, uint64_t serial, host::Trace& trace,
                     std::function<bool()> tagged)
    : entry_(std::move(entry)),
      serial_(serial),
      trace_(std::make_unique<host::Trace>(trace, entry_.data_id, std::move(tagged))) {
  try {
    store_ = std::make_unique<host::RecordStore>(entry_.cache, entry_.history);
    cached_ = store_->load_cache();
  } catch (const std::runtime_error& e) {
    throw HostError(e.what());
  }
}

DeviceRun::~DeviceRun() = default;

void DeviceRun::attach(std::unique_ptr<SMDSPDevice> device, host::LinkBackend& backend, int slave) {
  alarms_ = std::make_unique<host::AlarmBook>(watch_);
  records_ = std::make_unique<host::RecordSink>(*store_, watch_);
  // A run without a trace builds no trace lines.
  host_ = std::make_unique<host::DeviceHost>(device.release(), backend,
                                             trace_->records() ? trace_.get() : nullptr);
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
    // The plug-in may throw anything; callers see a HostError in each case.
    throw HostError("InitSetting failed with an unknown exception");
  }
  if (!taken) throw HostError("the plug-in refused the settings");
}

void DeviceRun::detach(host::LinkBackend& backend) {
  // Without an earlier attach() there is no host, and nothing to leave.
  if (host_) backend.leave(*host_);
}

}  // namespace drelk_host
