// How the host judges its devices' health, as the site file and the command
// line set it: one row per setting names its member, its option and the
// range both refuse values outside of.
#pragma once

namespace host {
struct HealthSettings;
}

namespace drelk_host {

struct HealthOptions {
  double backoff_max_s = 60;    // longest pause between an offline device's rounds
  double probe_timeout_ms = 0;  // of a probe; 0: its exchange's time on the wire and a margin
  double offline_failures = 3;  // failed exchanges in a row that make a device offline
  double offline_after_s = 0;   // no good exchange for this long: offline; 0: three intervals,
                                // at least a minute
  double reopen_max_s = 30;     // longest pause between attempts to reopen a failed port
};

// One setting: where it is written and what it takes.
struct HealthSetting {
  const char* member;            // in the site file
  const char* option;            // on the command line
  double HealthOptions::*field;  // where it goes
  double low;                    // least value taken
  double high;                   // largest value taken
  bool whole;                    // a whole number
  const char* range;             // the range in messages: "a number of seconds from 1 to 86400"
  const char* help;              // the option's help
};

inline constexpr HealthSetting kHealthSettings[] = {
    {"backoff_max_s", "--backoff-max", &HealthOptions::backoff_max_s, 1, 86400, false,
     "a number of seconds from 1 to 86400",
     "longest seconds between an offline device's rounds (default 60)"},
    {"probe_timeout_ms", "--probe-timeout", &HealthOptions::probe_timeout_ms, 0, 60000, true,
     "milliseconds from 0 to 60000",
     "milliseconds a device not heard from or offline is given to answer (default 0: the "
     "exchange's time on the line and 50 ms)"},
    {"offline_failures", "--offline-failures", &HealthOptions::offline_failures, 1, 1000, true,
     "a count from 1 to 1000", "failed exchanges in a row that make a device offline (default 3)"},
    {"offline_after_s", "--offline-after", &HealthOptions::offline_after_s, 0, 604800, false,
     "a number of seconds from 0 to 604800",
     "seconds without a good exchange that make a device offline (default 0: three intervals, "
     "at least 60)"},
    {"reopen_max_s", "--reopen-max", &HealthOptions::reopen_max_s, 1, 3600, false,
     "a number of seconds from 1 to 3600",
     "longest seconds between attempts to reopen a failed port or connection, from 0.5 s "
     "doubling (default 30)"},
};

// The backend's settings from the site's: `interval_s` and the line's
// `response_timeout_ms` fill in what is derived.
host::HealthSettings health_settings(const HealthOptions& options, double interval_s,
                                     int response_timeout_ms);

}  // namespace drelk_host
