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

// Sets `alarm_id` to the alarm ID of a mode-1 signal: its ID with '6' at
// position 3 and '1' at position 8, where the text has those positions.
void make_alarm_id(std::string& alarm_id, const std::string& signal_id) {
  alarm_id.assign(signal_id);
  if (alarm_id.size() > 3) alarm_id[3] = '6';
  if (alarm_id.size() > 8) alarm_id[8] = '1';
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

  if (b_mode_ == BMode::SignalFile) {
    GenJsonData();  // takes snapshotMutex_ itself
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    // One text for all signals: it grows to the longest ID once, whatever
    // the IDs' length.
    thread_local std::string alarm_id;
    for (const auto& [member, signal] : aiSignalMap_) {
      const auto& [signal_id, signal_name] = signal;
      // The inserting lookup: a member the snapshot lacks stays behind as null.
      const Json::Value& value = jsonSnapshot_[member];
      if (!is_checkable(value)) continue;
      const float number = value.asFloat();
      make_alarm_id(alarm_id, signal_id);
      this->CheckThreshold(alarm_id, signal_name, number, 1);
      CheckAOReport(alarm_id, signal_id, number);
    }
  } else if (b_mode_ == BMode::ThresholdMaps) {
    GenJsonData();  // takes snapshotMutex_ itself
    std::lock_guard<std::mutex> lock(snapshotMutex_);
    CheckSignalThresholdMap(upThresholdMap_, true);
    CheckSignalThresholdMap(up2ThresholdMap_, true);
    CheckSignalThresholdMap(lowThresholdMap_, false);
    CheckSignalThresholdMap(low2ThresholdMap_, false);
  }

  // A host's log parser may take this line as the round's end (see log.h).
  drelk_log::line("rvSize is " + std::to_string(this->ruleValues_.size()));
  const bool changed = this->DoBatchCheckThreshold(this->ruleValues_);
  this->alarmChanged_ = this->alarmChanged_ || changed;
  this->SaveDeviceHistory(bytes, sizeof(Data));
  this->ruleValues_.clear();
}

template bool DrelkBase::LoadFromCache(const unsigned char*, int);
template void DrelkBase::RoundDone();
