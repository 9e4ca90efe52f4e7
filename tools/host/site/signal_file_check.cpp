#include "signal_file_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include "plugin_library.h"
#include "signal_file_names.h"

namespace drelk_host {

void check_signal_file(unsigned data_id, const std::string& type, std::size_t limit) {
  for (const auto& name : drelk_config::signal_file_names(data_id, type)) {
    // The device takes the first name that exists, as access() sees it.
    if (::access(name.c_str(), F_OK) != 0) continue;
    struct stat st;
    if (::stat(name.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return;
    if (!S_ISREG(st.st_mode)) throw HostError("signal file " + name + " is not a regular file");
    if (static_cast<unsigned long long>(st.st_size) > limit) {
      throw HostError("signal file " + name + " is larger than " + std::to_string(limit) +
                      " bytes (--max-settings-bytes)");
    }
    return;
  }
}

}  // namespace drelk_host
