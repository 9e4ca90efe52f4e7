// The MQTT output's command-line options, for drelk-host.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "broker_url.h"
#include "cli_checks.h"
#include "mqtt_options.h"
#include "topics.h"

namespace drelk_mqtt {

// Adds --mqtt and the options that refine it to `app`. There is no
// password option: the password comes from --mqtt-password-file or the
// environment. Without `refinements_need_url` the options that refine the
// output may come without --mqtt, whose URL a site file may give instead:
// take_file_options() then checks that some broker is named.
inline void add_mqtt_options(CLI::App& app, MqttOptions& o, bool refinements_need_url = true) {
  auto* url = app.add_option("--mqtt", o.url,
                             "publish to the MQTT broker at mqtt://HOST:PORT or mqtts://HOST:PORT")
                  ->check(broker_url_problem, "URL");
  app.add_option("--mqtt-ca", o.ca_file, "CA certificates that the mqtts:// broker is checked with")
      ->check(drelk_common::non_empty_path())
      ->check(CLI::ExistingFile);
  // A prefix no topic can start with is a bad argument, refused before
  // anything opens.
  app.add_option("--mqtt-prefix", o.prefix, "topic prefix (default drelk/<site name>)")
      ->check(topic_prefix_problem, "PREFIX");
  app.add_option("--mqtt-discovery-prefix", o.discovery_prefix,
                 "Home Assistant discovery prefix (default homeassistant)")
      ->check(topic_prefix_problem, "PREFIX");
  app.add_flag_callback(
      "--no-mqtt-discovery", [&o] { o.discovery = false; }, "publish no Home Assistant discovery");
  app.add_flag("--mqtt-control", o.control,
               "take control requests from <prefix>/<data id>/control");
  app.add_option("--mqtt-queue", o.queue_limit,
                 "messages held while the broker is away (default 1000)")
      ->check(
          drelk_common::within(std::size_t{1}, std::size_t{1000000}, "a count from 1 to 1000000"));
  app.add_option("--mqtt-user", o.user, "user name at the broker");
  app.add_option("--mqtt-password-file", o.password_file,
                 "file whose first line is the broker password (else DRELK_MQTT_PASSWORD)")
      ->check(drelk_common::non_empty_path())
      ->check(CLI::ExistingFile);
  app.add_option("--mqtt-stale-after", o.stale_after_s,
                 "seconds without a completed round before a device turns offline (default 60)")
      ->check(CLI::Range(1, 86400));
  if (!refinements_need_url) return;
  for (const char* name : kRefiningOptions) app.get_option(name)->needs(url);
}

}  // namespace drelk_mqtt
