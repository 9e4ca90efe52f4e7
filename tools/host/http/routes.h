// Which answer a request gets, from its method and its URI as the client
// sent it (nothing decoded): a pure rule, so every refusal is one row of a
// table. The server only reads what the host keeps in memory: no path maps
// to a file.
#pragma once

#include <string>

namespace drelk_http {

enum class Endpoint {
  refused,  // answered with `status` alone
  page,     // GET /: the status page
  metrics,  // GET /metrics
  site,     // GET /api/site
  device,   // GET /api/devices/ID
  history,  // GET /api/devices/ID/history?minutes=N
};

struct Route {
  Endpoint endpoint = Endpoint::refused;
  int status = 404;       // 200 for every endpoint but `refused`
  std::string why;        // a refusal's cause, the body of its answer
  unsigned data_id = 0;   // device and history
  unsigned minutes = 60;  // history: the last N minutes
};

// A URI longer than this is refused before it is looked at.
inline constexpr std::size_t kMaxUriBytes = 512;
// The query of a history request.
inline constexpr std::size_t kMaxQueryBytes = 64;
// The longest history kept and asked for.
inline constexpr unsigned kHistoryMinutes = 60;

// 405 for any method but GET; 400 for an encoded or dotted path, a
// character no path of ours has, an oversized or malformed query; 404 for
// a path that is none of ours.
Route route_of(const std::string& method, const std::string& uri);

}  // namespace drelk_http
