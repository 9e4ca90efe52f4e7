// A device's records into the record store: each stored record joins the
// history and, as the store's sync policy says, the cache; one that cannot
// be stored is told to the device's listener.
#pragma once

#include <functional>

#include "device_listener.h"
#include "northbound.h"
#include "record_store.h"

namespace host {

class RecordSink : public Northbound {
 public:
  using Now = std::function<RecordStore::Clock::time_point()>;

  RecordSink(RecordStore& store, DeviceListener& listener, Now now)
      : store_(store), listener_(listener), now_(std::move(now)) {}

  void store_history(const unsigned char* bytes, unsigned length) override;

 private:
  RecordStore& store_;        // cache and history
  DeviceListener& listener_;  // told of a failure
  Now now_;                   // the loop's clock, for the sync policy
};

}  // namespace host
