// The simulator's options, shared by drelk-sim and drelk-host --sim.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <string>

#include "cli_checks.h"
#include "sim_settings.h"

namespace sim {

// Parses ADDRESS=VALUE, both decimal or 0x hex; throws CLI::ValidationError.
inline std::pair<int, uint16_t> register_setting(const std::string& text) {
  // The split is at the first '=', so a second one stays in the value part and fails the number
  // check there.
  const auto eq = text.find('=');
  // Holds `text` by reference so that an error can quote the whole setting; `high` is the largest
  // value accepted.
  auto number = [&](const std::string& part, long high) {
    char* end = nullptr;
    // Base 0 lets the prefix pick the radix, so 0x122 and 290 both give 290. A number too big for
    // long comes back clamped to its limit, which the range test below then turns down.
    const long v = std::strtol(part.c_str(), &end, 0);
    // An empty part needs its own test: strtol returns 0 for it and leaves `end` on the
    // terminator, so "=5" would pass as register 0. For "12x" `end` stops on the x.
    if (part.empty() || *end != '\0' || v < 0 || v > high) {
      throw CLI::ValidationError("--set", "expected ADDRESS=VALUE, got " + text);
    }
    return v;
  };
  // Must come before the split: with npos, eq + 1 wraps to 0 and both parts would be the whole
  // text, making "5" register 5 set to 5.
  if (eq == std::string::npos) throw CLI::ValidationError("--set", "expected ADDRESS=VALUE");
  return {static_cast<int>(number(text.substr(0, eq), 65535)),
          static_cast<uint16_t>(number(text.substr(eq + 1), 65535))};
}

// Adds the options of the controller, its pacing and its faults to `app`.
inline void add_sim_options(CLI::App& app, SimSettings& s) {
  const auto share = drelk_common::within(0.0, 1.0, "a share from 0 to 1");
  app.add_option("--drop", s.faults.drop, "share of requests left unanswered")->check(share);
  app.add_option("--bad-crc", s.faults.bad_crc, "share of replies with a bad CRC (RTU)")
      ->check(share);
  app.add_option("--exception", s.faults.exception, "share of requests answered by an exception")
      ->check(share);
  app.add_option("--exception-code", s.faults.exception_code, "exception code sent (default 4)")
      ->check(CLI::Range(1, 255));
  app.add_option("--wrong-slave", s.faults.wrong_slave, "share of replies from another slave")
      ->check(share);
  app.add_option("--short-reply", s.faults.short_reply, "share of read replies one register short")
      ->check(share);
  app.add_option("--wrong-echo", s.faults.wrong_echo, "share of write echoes with another address")
      ->check(share);
  app.add_option("--late", s.faults.late, "share of replies sent late")->check(share);
  // The field is a duration, so the option is read as a plain int and converted. The callback
  // keeps a reference to `s`, which must therefore outlive the parsing of `app`.
  app.add_option_function<int>(
         "--late-by", [&s](int ms) { s.faults.late_by = std::chrono::milliseconds(ms); },
         "milliseconds a late reply waits (default 2000)")
      ->check(CLI::Range(0, 600000));
  app.add_option("--silence-after", s.faults.silence_after,
                 "requests answered before the controller falls silent")
      ->check(CLI::NonNegativeNumber);
  // Counts from where --silence-after ends: with 3 there and 2 here, requests 4 and 5 go
  // unanswered and 6 is answered.
  app.add_option("--silent-for", s.faults.silent_for,
                 "requests left unanswered once silent, then it answers again (default: for ever)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--seed", s.faults.seed, "seed of the fault draws (default 1)")
      ->check(drelk_common::any_unsigned<unsigned>("a seed from 0 to 4294967295"));
  app.add_option_function<int>(
         "--latency", [&s](int ms) { s.latency = std::chrono::milliseconds(ms); },
         "milliseconds before each reply")
      ->check(CLI::Range(0, 600000));
  app.add_flag(
      "--pace", s.pace,
      "also wait each frame's time on the line at its baud rate, and the silence after it");
  app.add_option("--noise", s.faults.noise, "share of replies followed by noise bytes (RTU)")
      ->check(share);
  app.add_flag("--echo", s.echo, "send every request back before its reply (RTU)");
  app.add_flag("--strict-framing", s.strict_framing,
               "answer only a host at the simulator's speed and stop bits (on its own "
               "pseudo-terminal, at 8 data bits without parity; refused where a host's framing "
               "cannot show)");
  app.add_option_function<int>(
         "--turnaround-ms", [&s](int ms) { s.turnaround = std::chrono::milliseconds(ms); },
         "a request sooner than this after the last reply is lost (default 0)")
      ->check(CLI::Range(0, 600000));
  // An empty path is refused because an empty `replay` in the settings means no capture.
  app.add_option("--replay", s.replay,
                 "serve the line captured in FILE (drelk-host --capture): each request gets the "
                 "reply captured for the same bytes, in capture order, after its delay")
      ->check(drelk_common::non_empty_path());
  // The lower bound keeps the divisor above zero; at 0.5 a captured delay of 100 ms becomes 200
  // ms.
  app.add_option("--replay-speed", s.replay_speed,
                 "divide the captured delays by X (default 1; 2 twice as fast)")
      ->check(CLI::Range(0.001, 1000.0));
  app.add_flag("--static", s.frozen, "values do not move");
  app.add_option_function<std::vector<std::string>>(
         "--set",
         [&s](const std::vector<std::string>& items) {
           // Settings are appended in the order given and a repeated address is kept twice. A
           // malformed item throws and ends the parse, with the items before it already stored.
           for (const auto& item : items) s.registers.push_back(register_setting(item));
         },
         "ADDRESS=VALUE: fix a register (alarm bits: 13, U*256+18, U*256+19)")
      ->type_name("ADDRESS=VALUE");
}

}  // namespace sim
