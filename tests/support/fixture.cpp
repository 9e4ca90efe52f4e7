/*
 * Plays the controller towards the device under test. A round started through the host leaves
 * requests in the backend; each is taken out, answered from a register map and handed back through
 * the host until none is pending. What the device did meanwhile is read from the trace and from
 * the records the backend published.
 */
#include "fixture.h"

#include <cstring>

namespace drelk_test {

std::vector<uint16_t> answer(const host::Request& request, const Registers& registers) {
  switch (request.kind) {
    case host::Request::Read: {
      std::vector<uint16_t> reply;
      for (int i = 0; i < request.count; ++i) {
        auto it = registers.find(request.address + i);
        reply.push_back(it == registers.end() ? 0 : it->second);
      }
      return reply;
    }
    case host::Request::WriteSingle:
      return {request.values.empty() ? uint16_t{0} : request.values[0]};
    case host::Request::WriteMultiple:
      return {16, static_cast<uint16_t>(request.count)};
  }
  return {};
}

// Undoes the polling layout. For unit 1, offsets 32 to 60 go to registers 272 to 286, offset 62 to
// 288 and offsets 64 to 86 to 290 to 301; registers 287 and 289 have no field. For meter 1,
// offsets 88 to 110 go to 4096 to 4107.
Registers registers_for(const drelk_Data_t& record, int unit, int meter) {
  Registers r;
  auto field = [&](std::size_t offset) { return drelk_record::u16_at(record, offset); };
  for (int n = 0; n < 14; ++n) r[n] = field(4 + 2 * n);
  for (int n = 16; n <= 30; ++n) r[unit * 256 + n] = field(32 + 2 * (n - 16));
  r[unit * 256 + 32] = field(62);
  for (int n = 34; n <= 45; ++n) r[unit * 256 + n] = field(64 + 2 * (n - 34));
  for (int n = 0; n < 12; ++n) r[(meter + 15) * 256 + n] = field(88 + 2 * n);
  return r;
}

DeviceTest::DeviceTest() : DeviceTest(new drelk()) {}

// The cast holds because the host was given a drelk. Host must be initialized before dev, which
// refers to the device inside it.
DeviceTest::DeviceTest(drelk* device)
    : host(device, backend, &trace), dev(static_cast<drelk&>(host.device())) {
  host.add_sink(backend);
  dev.set_system(&clock);
}

int DeviceTest::run_round(const Registers& registers) {
  host.refresh_status();
  int fed = 0;
  // Asked again after each reply, so requests queued in response to one are answered too.
  while (backend.has_pending()) {
    answer_next(registers);
    ++fed;
  }
  return fed;
}

void DeviceTest::complete_round(const drelk_Data_t& record) {
  const std::size_t published = backend.published.size();
  run_round(registers_for(record, dev.unit_index_, dev.meter_number_));
  EXPECT_EQ(backend.published.size(), published + 1) << "the round did not complete";
}

int DeviceTest::answer_next(const Registers& registers) {
  return host.reply(answer(backend.take(), registers));
}

int DeviceTest::feed(const std::vector<uint16_t>& reply) {
  // The request is dropped unread, so a test can feed a reply that does not fit it.
  backend.take();
  return host.reply(reply);
}

std::vector<Json::Value> DeviceTest::ops(const std::string& name) const {
  std::vector<Json::Value> found;
  for (auto& e : trace.entries()) {
    if (e.isMember("op") && e["op"].asString() == name) found.push_back(e);
  }
  return found;
}

std::vector<std::string> DeviceTest::sequence() const {
  std::vector<std::string> names;
  for (auto& e : trace.entries()) {
    names.push_back(e.isMember("op") ? "op:" + e["op"].asString() : "call:" + e["call"].asString());
  }
  return names;
}

}  // namespace drelk_test

void PrintTo(const SignalThreshold& limit, std::ostream* out) {
  *out << "{" << limit.alarmId << ", " << limit.threshold << ", " << limit.recoverValue << ", "
       << (limit.active ? "active" : "cleared") << ", level " << limit.level << "}";
}
