/*
 * Assembles one device of a run in stages and takes it off the line again. The constructor opens
 * the stores and picks up the cached record, attach() builds the host side and hooks the sinks and
 * the watch to it, and configure() hands over the settings. attach() must come before configure(),
 * which uses the host it creates. Failures to open the stores or take the settings surface as
 * HostError, and rehearse() runs the same steps on temporary objects.
 */
#include "device_run.h"

#include <stdexcept>

#include "cache_check.h"
#include "drelk_data.h"
#include "plugin_library.h"

namespace drelk_host {

namespace {

// A device's cache and history, judged as this data ID's records.
std::unique_ptr<host::RecordStore> open_store(const SiteDevice& entry,
                                              std::chrono::seconds sync_window,
                                              std::optional<std::string>& cached) {
  host::RecordKind kind;
  kind.size = sizeof(drelk_Data_t);
  // The ID is captured by value, so the check keeps no reference to the entry once the store owns
  // it.
  kind.foreign = [id = entry.data_id](const unsigned char* bytes, std::size_t length) {
    return foreign_record(bytes, length, id);
  };
  try {
    auto store = std::make_unique<host::RecordStore>(entry.cache, entry.history, std::move(kind),
                                                     sync_window);
    cached = store->found_cache();
    return store;
  } catch (const std::runtime_error& e) {
    throw HostError(e.what());
  }
}

void configure_host(host::DeviceHost& host, const SiteDevice& entry) {
  bool taken = false;
  try {
    taken = host.init(entry.data_id, entry.settings);
  } catch (const std::exception& e) {
    // An INI error names its file and line itself.
    throw HostError(std::string("InitSetting failed: ") + e.what());
  } catch (...) {
    throw HostError("InitSetting failed with an unknown exception");
  }
  // A false return counts as failure just as an exception does.
  if (!taken) throw HostError("the plug-in refused the settings");
}

}  // namespace

// cached_ is declared before store_, so it is already constructed when open_store() assigns it;
// swapping the two members would break that.
DeviceRun::DeviceRun(SiteDevice entry, uint64_t serial, host::Trace& trace,
                     std::function<bool()> tagged, std::chrono::seconds sync_window,
                     const host::EventLoop::Time& time)
    : entry_(std::move(entry)),
      time_(time),
      serial_(serial),
      trace_(std::make_unique<host::Trace>(trace, entry_.data_id, std::move(tagged))),
      store_(open_store(entry_, sync_window, cached_)) {}

DeviceRun::~DeviceRun() = default;

void DeviceRun::attach(std::unique_ptr<SMDSPDevice> device, host::LinkBackend& backend, int slave) {
  alarms_ = std::make_unique<host::AlarmBook>(watch_);
  // The clock callback holds this, so the object must stay at one address for as long as the sink
  // lives.
  records_ = std::make_unique<host::RecordSink>(*store_, watch_, [this] { return time_.now(); });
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
  configure_host(*host_, entry_);
}

// Nothing is returned: success is the absence of an exception, and the trial host is destroyed
// before its store.
void DeviceRun::rehearse(const SiteDevice& entry, std::unique_ptr<SMDSPDevice> device,
                         host::LineSide& line) {
  std::optional<std::string> cached;
  const auto store = open_store(entry, std::chrono::seconds(0), cached);
  host::DeviceHost trial(device.release(), line, nullptr);
  configure_host(trial, entry);
}

void DeviceRun::detach(host::LinkBackend& backend) {
  // The host is null if attach() never ran; otherwise it stays alive after leaving the line, until
  // this object is destroyed.
  if (host_) backend.leave(*host_);
}

}  // namespace drelk_host
