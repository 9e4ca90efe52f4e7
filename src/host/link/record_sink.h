// A device's records into the record store: each stored record replaces the
// cache and joins the history; one that cannot be stored is told to the
// device's listener.
#pragma once

#include "device_listener.h"
#include "northbound.h"
#include "record_store.h"

namespace host {

class RecordSink : public Northbound {
 public:
  RecordSink(RecordStore& store, DeviceListener& listener) : store_(store), listener_(listener) {}

  void store_history(const unsigned char* bytes, unsigned length) override;

 private:
  RecordStore& store_;        // cache and history
  DeviceListener& listener_;  // told of a failure
};

}  // namespace host
