/*
 * Passes each record to the store with the current time and reports any returned error text.
 */
#include "record_sink.h"

#include <string>

namespace host {

void RecordSink::store_history(const unsigned char* bytes, unsigned length) {
  const std::string failed = store_.store(bytes, length, now_());
  if (!failed.empty()) listener_.store_failed(failed);
}

}  // namespace host
