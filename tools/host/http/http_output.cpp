/*
 * Follows each device on the loop thread and answers HTTP requests on the server's thread. A
 * round's events become a record, the record updates the device's snapshot document, and the
 * numbers in it go to the shared state and the history ring. shared_ is the meeting point of the
 * two threads and is touched under mutex_ once the server runs; followed_ and counts_ have no lock
 * and belong to the loop thread. Answers are written from copies after the lock is let go.
 */
#include "http_output.h"

#include <ctime>
#include <utility>

#include "api.h"
#include "metrics.h"
#include "snapshot.h"
#include "status_page.h"
#include "trace.h"

namespace drelk_http {

namespace {

constexpr char kJson[] = "application/json";

// Compact, UTF-8 as it is, each number the shortest decimal that reads
// back the same.
std::string json_text(const Json::Value& v) {
  return host::compact(v) + '\n';
}

Answer json_answer(const Json::Value& v) {
  return {200, kJson, json_text(v)};
}

Answer not_found(const char* why) {
  return refusal(Route{Endpoint::refused, 404, why});
}

}  // namespace

HttpOutput::HttpOutput(HttpSetup setup) : setup_(std::move(setup)) {
  // Set without the lock, as no server thread exists yet; the server is made after this because it
  // may call answer as soon as it listens.
  shared_.site.version = setup_.version;
  shared_.site.name = setup_.site;
  server_ = std::make_unique<HttpServer>(
      setup_.address, [this](const Route& r) { return answer(r); }, setup_.limits);
}

HttpOutput::~HttpOutput() {
  server_.reset();
}

// Called from the loop thread in round_ended and from the server's thread in the answers, so a
// setup_.now that is given must bear calls from both.
std::int64_t HttpOutput::now() const {
  return setup_.now ? setup_.now() : static_cast<std::int64_t>(std::time(nullptr));
}

void HttpOutput::add_device(unsigned data_id, host::DeviceHost& device, drelk_host::ControlQueue&) {
  auto& followed = followed_[data_id];
  followed = std::make_unique<Followed>();
  device.add_sink(followed->events);
  auto ring = std::make_unique<HistoryRing>();  // made here, not under the lock
  const std::lock_guard<std::mutex> lock(mutex_);
  DeviceState& d = shared_.site.devices[data_id];
  // An ID that joins again starts from an empty state and, below, a new ring, with nothing left of
  // the earlier device.
  d = DeviceState();
  d.data_id = data_id;
  shared_.history[data_id] = std::move(ring);
}

void HttpOutput::remove_device(unsigned data_id) {
  followed_.erase(data_id);
  counts_.erase(data_id);
  // Declared before the lock guard, so it is destroyed after it: locals go in reverse order.
  std::unique_ptr<HistoryRing> ring;  // freed after the lock
  const std::lock_guard<std::mutex> lock(mutex_);
  shared_.site.devices.erase(data_id);
  const auto it = shared_.history.find(data_id);
  if (it == shared_.history.end()) return;
  ring = std::move(it->second);
  shared_.history.erase(it);
}

// Told at a change of state too, between rounds: shown at once.
void HttpOutput::device_health(unsigned data_id, const Json::Value& health) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const auto it = shared_.site.devices.find(data_id);
  if (it != shared_.site.devices.end()) it->second.health = health;
}

void HttpOutput::device_counts(unsigned data_id, const drelk_host::DeviceCounts& counts) {
  // Kept until the next round_ended reads it, so counts must be told before the round they are to
  // show in; a device with none told yet gets a default DeviceCounts.
  counts_[data_id] = counts;
}

void HttpOutput::round_ended(unsigned data_id, bool completed, const Json::Value& link) {
  const auto it = followed_.find(data_id);
  // A device not followed must stop here: the [] lookups below would otherwise add it to the site
  // and then call add through a null ring.
  if (it == followed_.end()) return;
  drelk_host::DeviceEvents::Round round = it->second->events.take();
  // Made outside the lock: the lock is held for copies only.
  const std::optional<HistoryValues> values =
      history_of(*it->second, round.record ? &*round.record : nullptr);
  const auto c = counts_.find(data_id);
  const drelk_host::DeviceCounts counts =
      c == counts_.end() ? drelk_host::DeviceCounts{} : c->second;
  const Json::Value mqtt = setup_.mqtt ? setup_.mqtt() : Json::Value();
  const std::int64_t t = now();
  const std::lock_guard<std::mutex> lock(mutex_);
  shared_.site.line = link;
  shared_.site.mqtt = mqtt;
  DeviceState& d = shared_.site.devices[data_id];
  take_round(d, round, counts, completed, t);
  // A round without a record still updates the device's state above, but adds no sample and leaves
  // d.values as assigned before.
  if (!values) return;
  d.values = *values;
  shared_.history[data_id]->add(t, *values);
}

std::optional<HistoryValues> HttpOutput::history_of(Followed& f, const drelk_Data_t* record) {
  if (!record) return std::nullopt;
  // Only the members whose fields changed are written again, as the
  // plug-in keeps its own snapshot: a round costs the loop little.
  drelk_snapshot::assign_members(f.document, *record, f.shown ? &*f.shown : nullptr);
  // Must follow the assignment: the next round is compared with this record, so it has to be the
  // one the document shows. On the first record there is none, and nullptr is passed instead.
  f.shown = *record;
  return history_values(f.document);
}

void HttpOutput::line_state(bool up) {
  const std::lock_guard<std::mutex> lock(mutex_);
  shared_.site.line_up = up;
}

Answer HttpOutput::answer(const Route& route) {
  switch (route.endpoint) {
    case Endpoint::page:
      return {200, "text/html; charset=utf-8", kStatusPage};
    case Endpoint::metrics: {
      SiteState copy;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        copy = shared_.site;
      }
      return {200, kMetricsType, metrics_text(copy)};
    }
    case Endpoint::site: {
      SiteState copy;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        copy = shared_.site;
      }
      return json_answer(site_json(copy, now()));
    }
    case Endpoint::device:
    case Endpoint::history:
      return device_answer(route);
    case Endpoint::refused:
      break;
  }
  // Reached by refused routes; the other endpoints listed have returned by now.
  return refusal(route);
}

Answer HttpOutput::device_answer(const Route& route) {
  DeviceState copy;
  std::vector<Sample> samples;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    const auto it = shared_.site.devices.find(route.data_id);
    if (it == shared_.site.devices.end()) return not_found("no such device");
    if (route.endpoint == Endpoint::device) {
      copy = it->second;
    } else {
      // The ring is there for each device found above, since add_device and remove_device change
      // both maps under one lock. For 15 minutes, samples from now() - 900 seconds on are taken.
      samples = shared_.history[route.data_id]->since(now() - route.minutes * 60);
    }
  }
  if (route.endpoint == Endpoint::device) return json_answer(device_json(copy));
  return json_answer(history_json(route.data_id, route.minutes, samples));
}

}  // namespace drelk_http
