#include "routes.h"

#include <cstdlib>

namespace drelk_http {

namespace {

Route refuse(int status, std::string why) {
  Route r;
  r.status = status;
  r.why = std::move(why);
  return r;
}

Route answer(Endpoint endpoint) {
  Route r;
  r.endpoint = endpoint;
  r.status = 200;
  return r;
}

// Only these may appear in a path: no escapes, so a path means what it
// shows, and nothing that a file name or a shell would read otherwise.
bool plain_path(const std::string& path) {
  for (const char c : path) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '/' || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return path.find("..") == std::string::npos && path.find("//") == std::string::npos;
}

// A data ID as a path segment: decimal, no sign, no leading zero.
bool data_id_of(const std::string& text, unsigned& id) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return false;
  if (text.find_first_not_of("0123456789") != std::string::npos) return false;
  // 64 bits on every target: a 32-bit long would saturate 4294967296 to
  // the largest data ID and take it.
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  if (value > 0xFFFFFFFFull) return false;
  id = static_cast<unsigned>(value);
  return true;
}

// "minutes=N" and nothing else; N from 1 to the hour kept.
bool minutes_of(const std::string& query, unsigned& minutes) {
  if (query.empty()) return true;  // the whole hour
  const std::string key = "minutes=";
  if (query.compare(0, key.size(), key) != 0) return false;
  const std::string n = query.substr(key.size());
  if (n.empty() || n.size() > 2 || n.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const unsigned value = static_cast<unsigned>(std::strtoul(n.c_str(), nullptr, 10));
  if (value < 1 || value > kHistoryMinutes) return false;
  minutes = value;
  return true;
}

Route device_route(const std::string& rest, const std::string& query) {
  const auto slash = rest.find('/');
  Route r;
  if (!data_id_of(rest.substr(0, slash), r.data_id)) return refuse(404, "no such device");
  if (slash == std::string::npos) {
    r.endpoint = Endpoint::device;
  } else if (rest.substr(slash) == "/history") {
    if (!minutes_of(query, r.minutes)) return refuse(400, "expected minutes=1 to 60");
    r.endpoint = Endpoint::history;
  } else {
    return refuse(404, "not found");
  }
  r.status = 200;
  return r;
}

// A NUL or another control byte anywhere in the target, query too: a
// server or a log that reads it as a C string would see another target.
bool has_control_byte(const std::string& uri) {
  for (const char c : uri) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

}  // namespace

Route route_of(const std::string& method, const std::string& uri) {
  if (method != "GET") return refuse(405, "only GET is served");
  if (uri.size() > kMaxUriBytes) return refuse(400, "the request is too long");
  if (has_control_byte(uri)) return refuse(400, "a control byte in the request target");
  const auto mark = uri.find('?');
  const std::string path = uri.substr(0, mark);
  // A query only the history reads; the others ignore one, as a browser
  // or a scraper may add its own.
  const std::string query = mark == std::string::npos ? std::string() : uri.substr(mark + 1);
  if (query.size() > kMaxQueryBytes) return refuse(400, "the query is too long");
  if (path.empty() || path[0] != '/' || !plain_path(path)) return refuse(400, "bad path");
  const std::string devices = "/api/devices/";
  if (path.compare(0, devices.size(), devices) == 0) {
    return device_route(path.substr(devices.size()), query);
  }
  Route r;
  if (path == "/") {
    r = answer(Endpoint::page);
  } else if (path == "/metrics") {
    r = answer(Endpoint::metrics);
  } else if (path == "/api/site") {
    r = answer(Endpoint::site);
  } else {
    return refuse(404, "not found");
  }
  return r;
}

}  // namespace drelk_http
