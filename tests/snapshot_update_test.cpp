// The rebuild writes only the members whose fields changed since the record
// the document shows; the document must still be exactly the one a rebuild
// of every member would give.
#include <gtest/gtest.h>
#include <json/value.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>

#include "drelk.h"
#include "snapshot.h"
#include "trace.h"

namespace {

// Changes one to three bytes or bits of the published part of a record:
// flag bits, small state codes (inside and just outside the text tables),
// whole words and stamp bytes.
void change_record(drelk_Data_t& record, std::mt19937& random) {
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  const auto pick = [&](unsigned from, unsigned to) {  // in [from, to)
    return from + static_cast<unsigned>(random() % (to - from));
  };
  for (unsigned n = pick(1, 4); n > 0; --n) {
    switch (pick(0, 3)) {
      case 0:
        bytes[pick(4, sizeof record)] ^= static_cast<unsigned char>(1u << pick(0, 8));
        break;
      case 1:
        bytes[pick(4, sizeof record)] = static_cast<unsigned char>(random());
        break;
      default: {
        const uint16_t code[] = {static_cast<uint16_t>(pick(0, 20))};
        drelk_record::put_registers(record, 4 + 2 * pick(0, 54), code, 1);
      }
    }
  }
}

// Step by step, the document updated against the record it showed equals a
// document written whole from the new record.
TEST(SnapshotUpdate, EqualsADocumentWrittenWhole) {
  std::mt19937 random(20240305);  // fixed: every run checks the same steps
  drelk_Data_t shown;
  std::memset(&shown, 0, sizeof shown);
  Json::Value kept;
  drelk_snapshot::assign_members(kept, shown, nullptr);
  for (int step = 0; step < 2000; ++step) {
    drelk_Data_t next = shown;
    change_record(next, random);
    drelk_snapshot::assign_members(kept, next, &shown);
    Json::Value whole;
    drelk_snapshot::assign_members(whole, next, nullptr);
    ASSERT_EQ(kept, whole) << "case=step " << step << " record " << host::hex(&next, sizeof next)
                           << "\nkept  " << host::compact(kept) << "\nwhole "
                           << host::compact(whole);
    shown = next;
  }
}

// A document that lost its members (emptied, or replaced by null) is written
// whole by the next round's rebuild, not only where the record changed.
TEST(SnapshotUpdate, EmptiedDocumentIsWrittenWhole) {
  const Json::Value emptied[] = {Json::Value(), Json::Value(Json::objectValue)};
  for (const Json::Value& empty : emptied) {
    drelk dev;
    boost::posix_time::ptime round(boost::gregorian::date(2024, 3, 5));
    std::memset(&dev.completedRecord_, 0, sizeof dev.completedRecord_);
    dev.completedTime_ = round;
    dev.GenJsonData();
    ASSERT_EQ(dev.jsonSnapshot_.size(), drelk_snapshot::kMemberCount);
    dev.jsonSnapshot_ = empty;
    dev.completedTime_ = round + boost::posix_time::seconds(1);
    dev.GenJsonData();
    EXPECT_EQ(dev.jsonSnapshot_.size(), drelk_snapshot::kMemberCount)
        << "case=" << host::compact(empty);
  }
}

}  // namespace
