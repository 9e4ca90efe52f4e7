// The end of a round: stamp, publish, alarms, threshold checks by B-interface
// mode, the host's batched check and history. A record handed back from the
// cache ends a round the same way.
#include <cstring>
#include <mutex>
#include <string>

#include "drelk.h"
#include "local_time.h"
#include "log.h"

namespace {

// Alarm ID of a mode-1 signal: its ID with '6' at position 3 and '1' at
// position 8, where the text has those positions.
std::string alarm_id_of(std::string signal_id) {
  if (signal_id.size() > 3) signal_id[3] = '6';
  if (signal_id.size() > 8) signal_id[8] = '1';
  return signal_id;
}

// A snapshot member that a threshold check can take: texts and objects
// cannot be read as a number, and null means the value is not there.
bool is_checkable(const Json::Value& v) {
  return v.isNumeric() || v.isBool();
}

}  // namespace

template <typename Data, typename Base, int RecordType>
bool UniDataDevice<Data, Base, RecordType>::LoadFromCache(const unsigned char* bytes, int length) {
  if (!bytes || length != static_cast<int>(sizeof(Data))) return false;
  std::memcpy(&record_, bytes, sizeof(Data));
  this->dataReady_ = true;
  RoundDone();
  return true;
}

template <typename Data, typename Base, int RecordType>
void UniDataDevice<Data, Base, RecordType>::RoundDone() {
  if (!this->dataReady_) this->dataReady_ = true;

  const boost::posix_time::ptime now = drelk_time::local_now(this->system());
  this->lastRoundTime_ = now;
  lastRoundMicros_ = drelk_time::to_micros(now);

  // The stamp is the record's last seven bytes.
  const auto stamp = get_ttime(now);
  static_assert(sizeof(Data) >= stamp.size(), "the record ends with the stamp");
  std::memcpy(reinterpret_cast<unsigned char*>(&record_) + sizeof(Data) - stamp.size(),
              stamp.data(), stamp.size());
  {
    // The snapshot reads this copy, so a rebuild on another thread never mixes
    // this round with replies of the next one.
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    completedRecord_ = record_;
    completedTime_ = now;
  }

  const auto* bytes = reinterpret_cast<const unsigned char*>(&record_);
  this->SendSP(RecordType, bytes, sizeof(Data), false);
  this->Reset();
  this->alarmChanged_ = false;
  this->alarmSequence_ = 1;
  RunCheckThreshold();

  if (b_mode_ == 1) {
    GenJsonData();  // takes snapshotMutex_ itself
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    for (const auto& [member, signal] : aiSignalMap_) {
      const auto& [signal_id, signal_name] = signal;
      // The inserting lookup: a member the snapshot lacks stays behind as null.
      const Json::Value& value = jsonSnapshot_[member];
      if (!is_checkable(value)) continue;
      const float number = value.asFloat();
      const std::string alarm_id = alarm_id_of(signal_id);
      this->CheckThreshold(alarm_id, signal_name, number, 1);
      CheckAOReport(alarm_id, signal_id, number);
    }
  } else if (b_mode_ == 5) {
    GenJsonData();  // takes snapshotMutex_ itself
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    CheckSignalThresholdMap(upThresholdMap_, true);
    CheckSignalThresholdMap(up2ThresholdMap_, true);
    CheckSignalThresholdMap(lowThresholdMap_, false);
    CheckSignalThresholdMap(low2ThresholdMap_, false);
  }

  drelk_log::line("rvSize is " + std::to_string(this->ruleValues_.size()));
  const bool changed = this->DoBatchCheckThreshold(this->ruleValues_);
  this->alarmChanged_ = this->alarmChanged_ || changed;
  this->SaveDeviceHistory(bytes, sizeof(Data));
  this->ruleValues_.clear();
}

template bool DrelkBase::LoadFromCache(const unsigned char*, int);
template void DrelkBase::RoundDone();
