// What --http adds to the rounds' thread per round of one device: the
// device's snapshot brought up to date from its new record (readings and
// the clock changed), the history members read off it, and the copy handed
// to the server under its lock (the record, the line's counters, a slot of
// the history ring). The server's own work is on its thread and measured
// by scripts/measure-http.sh.
#include <benchmark/benchmark.h>
#include <json/value.h>

#include <mutex>

#include "distinct_record.h"
#include "history.h"
#include "site_state.h"
#include "snapshot.h"

namespace {

Json::Value line_counters() {
  Json::Value v(Json::objectValue);
  for (const char* name : {"requests", "replies", "timeouts", "crc_errors", "wrong_slave",
                           "bad_replies", "invalid", "port_errors", "reconnects"}) {
    v[name] = 1000;
  }
  v["exceptions"] = Json::Value(Json::objectValue);
  return v;
}

void HttpRoundHandOver(benchmark::State& state) {
  drelk_Data_t shown = drelk_test::distinct_record();
  drelk_Data_t next = shown;
  Json::Value document(Json::objectValue);
  drelk_snapshot::assign_members(document, shown, nullptr);
  drelk_http::HistoryRing ring;
  drelk_http::DeviceState device;
  const Json::Value link = line_counters();
  Json::Value shared_link;
  std::mutex mutex;
  std::int64_t t = 1'700'000'000;
  for (auto _ : state) {
    next.outdoor_temperature = static_cast<uint16_t>(200 + (t & 63));
    next.stamp_second = static_cast<uint8_t>(t % 60);
    drelk_snapshot::assign_members(document, next, &shown);
    shown = next;
    const auto values = drelk_http::history_values(document);
    {
      const std::lock_guard<std::mutex> lock(mutex);
      device.record = next;
      shared_link = link;
      ring.add(t, values);
    }
    t += 10;
    benchmark::DoNotOptimize(values);
  }
}
BENCHMARK(HttpRoundHandOver);

}  // namespace

BENCHMARK_MAIN();
