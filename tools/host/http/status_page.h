// The status page: one document with its style and script inline, built
// in from status_page.html, so the page needs nothing but this host.
#pragma once

namespace drelk_http {

extern const char kStatusPage[];

}  // namespace drelk_http
