// The driver layer every device of this kind shares: one data record, the
// configuration tables, the JSON snapshot and the round's end.
#pragma once

#include <json/value.h>

#include <atomic>
#include <boost/date_time/posix_time/ptime.hpp>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "b_mode.h"
#include "host_interface.h"
#include "local_time.h"

// One configured limit of a signal; only `active` changes after configuration.
struct SignalThreshold {
  std::string alarmId;     // ID of the alarm this limit raises
  float threshold = 0;     // value at which the alarm is raised
  float recoverValue = 0;  // value at which a raised alarm is cleared
  bool active = false;     // the alarm is raised now
  int32_t level = 0;       // level handed to the host with the alarm

  bool operator==(const SignalThreshold& o) const {
    return alarmId == o.alarmId && threshold == o.threshold && recoverValue == o.recoverValue &&
           active == o.active && level == o.level;
  }
};
// Snapshot member name to its limit.
using SignalThresholdMap = std::map<std::string, SignalThreshold>;

template <typename Data, typename Base, int RecordType>
class UniDataDevice : public Base {
 public:
  UniDataDevice() {
    std::memset(&record_, 0, sizeof record_);
    std::memset(&completedRecord_, 0, sizeof completedRecord_);
  }
  ~UniDataDevice() override = default;

  using Base::LoadFromCache;
  bool LoadFromCache(const unsigned char* bytes, int length) override;
  void RoundDone() override;
  bool InitSetting(const Json::Value& setting) override;

  // 34: device fault alarms; devices that have none keep this.
  virtual void RunCheckThreshold() {}
  // 35: rebuilds the JSON snapshot; devices that publish none keep this.
  virtual void GenJsonData() {}

  // Configuration tables of modes 3 and 5, built from "thresholdSetting".
  void InitThresholdIdTables(const Json::Value& setting);
  void InitSignalThresholdMaps(const Json::Value& setting);
  void FillSignalThreshold(const Json::Value& entry, const std::string& name, const std::string& id,
                           const char* valueKey, const char* recoverKey, const char* levelKey,
                           const char* suffix, SignalThresholdMap& map);

  // Evaluates one threshold map against the snapshot (snapshotMutex_ held).
  void CheckSignalThresholdMap(SignalThresholdMap& map, bool upper);
  // Applies the host's analog report rules to a value; true when reported.
  bool CheckAOReport(const std::string& fallback_id, const std::string& report_id, float value);

  static constexpr int kRecordType = RecordType;  // record type number for SendSP

  Data record_;                                                // the data record
  BMode b_mode_ = BMode::SignalFile;                           // B-interface mode
  std::map<std::string, std::string> thresholdAlarmIdMap_;     // mode 3: member to joined IDs
  std::map<std::string, std::string> thresholdSignalNameMap_;  // mode 3: member to signal name
  std::map<std::string, std::string> alarmSignalIdMap_;        // mode 1: alarm name to alarm ID
  SignalThresholdMap upThresholdMap_;                          // mode 5: first upper limits
  SignalThresholdMap up2ThresholdMap_;                         // mode 5: second upper limits
  SignalThresholdMap lowThresholdMap_;                         // mode 5: first lower limits
  SignalThresholdMap low2ThresholdMap_;                        // mode 5: second lower limits
  boost::posix_time::ptime snapshotTime_;                      // round that jsonSnapshot_ shows
  std::mutex snapshotMutex_;  // guards the snapshot (not recursive)
  Json::Value jsonSnapshot_;  // the JSON snapshot
  std::map<std::string, std::pair<std::string, std::string>> aiSignalMap_;  // mode 1 signals

  // The snapshot may be rebuilt on another thread while the next round's
  // replies are copied into record_, so it reads this copy of the last
  // completed round instead, taken at the round's end under snapshotMutex_.
  Data completedRecord_;                    // record of the last completed round
  boost::posix_time::ptime completedTime_;  // its lastRoundTime_

  // lastRoundTime_ as drelk_time::to_micros gives it, stored with it at the
  // round's end: Get_Value reads this from other threads without a lock.
  std::atomic<int64_t> lastRoundMicros_{drelk_time::kNoTime};
};
