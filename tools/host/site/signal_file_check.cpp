/*
 * Looks for a device's signal file before the device does: one check refuses input without a
 * usable bound, the other words a message when a file is wanted and none exists. Both walk the
 * same list of candidate names, and the first existing name settles the matter. The settings
 * decide through reads_signal_file whether the second check applies.
 */
#include "signal_file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "b_mode.h"
#include "plugin_library.h"
#include "signal_file_names.h"
#include "text_reading.h"

namespace drelk_host {

void check_signal_file(unsigned data_id, const std::string& type, std::size_t limit) {
  for (const auto& name : drelk_config::signal_file_names(data_id, type)) {
    // The device takes the first name that exists, as access() sees it.
    if (::access(name.c_str(), F_OK) != 0) continue;
    struct stat st;
    // A directory, or a file gone since access(), is left for the device to meet; later candidates
    // are not tried.
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (!S_ISREG(st.st_mode)) throw HostError("signal file " + name + " is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > limit) {
      throw HostError("signal file " + name + " is larger than " + std::to_string(limit) +
                      " bytes (--max-settings-bytes)");
    }
    return;
  }
}

bool reads_signal_file(const Json::Value& settings) {
  using drelk_text::present;
  if (!present(settings, "appSetting") || !present(settings["appSetting"], "b_mode")) return true;
  const int32_t mode = drelk_text::read_int(drelk_text::text_of(settings["appSetting"]["b_mode"]));
  return static_cast<BMode>(mode) == BMode::SignalFile;
}

std::string missing_signal_file(unsigned data_id, const std::string& type,
                                const Json::Value& settings) {
  if (!reads_signal_file(settings)) return {};
  const auto names = drelk_config::signal_file_names(data_id, type);
  for (const auto& name : names) {
    if (::access(name.c_str(), F_OK) == 0) return {};
  }
  // Quotes the second and fourth candidates, so the list must hold at least four names.
  return "no signal file (" + names[1] + " or " + names[3] +
         ", also .yaml and under ./ini/grivon/): its fault alarms and analog signals are not "
         "reported";
}

}  // namespace drelk_host
