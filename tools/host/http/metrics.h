// The Prometheus text format (version 0.0.4) of a site: every series named
// drelk_..., counters ending in _total, times in seconds, each device's
// series labelled with its data ID and slave address.
#pragma once

#include <string>

#include "exchange.h"
#include "site_state.h"

namespace drelk_http {

inline constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string metrics_text(const SiteState& site);

// The outcome label of an exchange, on the device's series and the line's
// alike: "ok" for a reply, else the failure's name as the health counts it.
std::string outcome_label(host::Failure failure);

// A label value as the format writes it: backslash, quote and line feed
// escaped.
std::string label_value(const std::string& text);

}  // namespace drelk_http
