// The Prometheus text format (version 0.0.4) of a site: every series named
// drelk_..., counters ending in _total, times in seconds, each device's
// series labelled with its data ID and slave address.
#pragma once

#include <string>

#include "site_state.h"

namespace drelk_http {

inline constexpr char kMetricsType[] = "text/plain; version=0.0.4; charset=utf-8";

std::string metrics_text(const SiteState& site);

// A label value as the format writes it: backslash, quote and line feed
// escaped.
std::string label_value(const std::string& text);

}  // namespace drelk_http
