// The device's rebuild of its snapshot: the members of the last completed
// round's record, written only when that round is not the one shown.
#include <mutex>

#include "drelk.h"
#include "snapshot.h"

void drelk::GenJsonData() {
  std::lock_guard<std::mutex> lock(snapshotMutex_);
  if (completedTime_ == snapshotTime_) return;  // already shows that round, or none yet
  // Members made from fields that are as the document already shows them keep
  // their values; a document that is not the full one built here (none yet,
  // or emptied) is written whole.
  const bool whole = snapshotTime_.is_special() || !jsonSnapshot_.isObject() ||
                     jsonSnapshot_.size() < drelk_snapshot::kMemberCount;
  drelk_snapshot::assign_members(jsonSnapshot_, completedRecord_,
                                 whole ? nullptr : &snapshotRecord_);
  // Marked only once every member is written, so a rebuild that failed part
  // way is done again by the next call, against the record shown before.
  snapshotRecord_ = completedRecord_;
  snapshotTime_ = completedTime_;
}
