// What one device brought since it was last asked: its stored record, the
// alarms it raised or cleared and its analog reports, as a northbound sink
// of the device. The outputs that show rounds (console, MQTT) each hang one
// of these off every device.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "alarm_book.h"
#include "device_listener.h"
#include "northbound.h"
#include "record_view.h"

namespace drelk_host {

// The change an alarm call told: a fault alarm is named by its display
// name, a limit alarm by its signal.
AlarmChange alarm_change(const host::BoolAlarm& alarm);

class DeviceEvents : public host::Northbound {
 public:
  // What came since the last take().
  struct Round {
    std::optional<drelk_Data_t> record;  // the record stored, if any
    std::vector<AlarmChange> alarms;     // in the order they changed
    std::vector<ReportValue> reports;    // in the order they came
  };
  // Told of each change as it comes, on the loop thread.
  using AlarmHook = std::function<void(const AlarmChange&, const host::BoolAlarm&)>;
  using ReportHook = std::function<void(const ReportValue&)>;

  explicit DeviceEvents(AlarmHook on_alarm = {}, ReportHook on_report = {});

  void store_history(const unsigned char* bytes, unsigned length) override;
  void threshold_bool(const host::BoolAlarm& alarm) override;
  void ao_report(const std::string& signal_id, float value) override;

  Round take();

 private:
  // Hears the alarm book's changes.
  class Changes : public host::DeviceListener {
   public:
    explicit Changes(DeviceEvents& owner) : owner_(owner) {}
    void alarm_changed(const host::BoolAlarm& alarm) override;

   private:
    DeviceEvents& owner_;
  };

  AlarmHook on_alarm_;    // told of each alarm change
  ReportHook on_report_;  // told of each report
  Changes changes_{*this};
  host::AlarmBook book_{changes_};  // the same change rule as the host's own
  Round round_;                     // collected since the last take()
};

}  // namespace drelk_host
