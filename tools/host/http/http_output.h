// --http: the site served over HTTP while it runs. The loop thread hands
// the server a copy of what each round changed, from the one place a round
// ends, under a lock held only for that copy; the server's thread answers
// from the copy alone. A slow client holds nothing the rounds wait for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "device_events.h"
#include "history.h"
#include "http_server.h"
#include "round_outputs.h"
#include "site_state.h"

namespace drelk_http {

struct HttpSetup {
  drelk_common::TcpAddress address;  // where to listen
  std::string version;               // the program's, for drelk_build_info
  std::string site;                  // the site's name (--site-name, "name", the host name)
  // The MQTT output's counters (to_json), read on the loop thread once per
  // round; empty without one.
  std::function<Json::Value()> mqtt;
  std::function<std::int64_t()> now;  // unix seconds; the wall clock when empty
  ServerLimits limits;
};

class HttpOutput : public drelk_host::RoundOutputs {
 public:
  // Listens at once; throws HttpError naming the address and the cause.
  explicit HttpOutput(HttpSetup setup);
  ~HttpOutput() override;

  int port() const { return server_->port(); }

  void add_device(unsigned data_id, host::DeviceHost& device,
                  drelk_host::ControlQueue& controls) override;
  void remove_device(unsigned data_id) override;
  void device_health(unsigned data_id, const Json::Value& health) override;
  void device_counts(unsigned data_id, const drelk_host::DeviceCounts& counts) override;
  void round_ended(unsigned data_id, bool completed, const Json::Value& link) override;
  void line_state(bool up) override;

  // The answer to a request the routes let through; the server's thread.
  Answer answer(const Route& route);

 private:
  // A device as the loop thread follows it.
  struct Followed {
    drelk_host::DeviceEvents events;    // its sink
    Json::Value document;               // the snapshot of its last record, kept up to date
    std::optional<drelk_Data_t> shown;  // the record `document` shows
  };

  // What the server thread sees, under `mutex_`.
  struct Shared {
    SiteState site;
    std::map<unsigned, std::unique_ptr<HistoryRing>> history;  // by data ID, made on joining
  };
  std::int64_t now() const;
  std::optional<HistoryValues> history_of(Followed& f, const drelk_Data_t* record);
  Answer device_answer(const Route& route);

  HttpSetup setup_;
  std::map<unsigned, std::unique_ptr<Followed>> followed_;  // loop thread only
  std::map<unsigned, drelk_host::DeviceCounts> counts_;     // as last told
  std::mutex mutex_;
  Shared shared_;
  std::unique_ptr<HttpServer> server_;  // last: stops before the rest goes
};

}  // namespace drelk_http
