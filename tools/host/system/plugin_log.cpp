#include "plugin_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "output_file.h"
#include "plugin_library.h"

namespace drelk_host {

PluginLog plugin_log_of(const std::string& text, const std::string& output_user) {
  if (text.empty()) {
    return output_user.empty() ? PluginLog{} : PluginLog{PluginLogKind::off, {}};
  }
  if (text == "off") return {PluginLogKind::off, {}};
  // Any other text is a path, so a file named "off" has to be given as "./off".
  if (text != "-") return {PluginLogKind::file, text};
  if (!output_user.empty()) {
    throw HostError("--plugin-log - and " + output_user + " cannot share the standard output");
  }
  return {};
}

namespace {

// The descriptor the plug-in's lines are to reach.
host::FileDescriptor open_target(const PluginLog& log) {
  if (log.kind == PluginLogKind::off) {
    return host::FileDescriptor(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  if (const auto problem = host::output_problem(log.path, true); !problem.empty()) {
    throw HostError("plug-in log " + log.path + " " + problem);
  }
  // Appended to: a restarted service adds to what the last run wrote. A
  // FIFO stays non-blocking: a reader that stops reading costs the plug-in
  // its lines, never the rounds' time.
  auto opened = host::open_output(log.path, O_CREAT | O_APPEND | O_NOCTTY);
  if (!opened.fd.valid()) {
    throw HostError("cannot write plug-in log " + log.path + ": " + opened.error);
  }
  return std::move(opened.fd);
}

}  // namespace

host::FileDescriptor route_plugin_log(const PluginLog& log) {
  if (log.kind == PluginLogKind::standard_output) return host::FileDescriptor();
  // Opened before descriptor 1 is touched, so a bad path leaves the standard output as it was.
  const host::FileDescriptor target = open_target(log);
  if (!target.valid()) {
    throw HostError(std::string("cannot put the plug-in's lines aside: ") + std::strerror(errno));
  }
  // A closed standard output stays closed for the program's own use.
  host::FileDescriptor own(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!own.valid() && errno != EBADF) {
    throw HostError(std::string("cannot keep the standard output: ") + std::strerror(errno));
  }
  // Must follow the duplication above, since dup2 closes what descriptor 1 referred to. The new
  // descriptor 1 does not inherit close-on-exec.
  if (::dup2(target.get(), STDOUT_FILENO) < 0) {
    throw HostError(std::string("cannot put the plug-in's lines aside: ") + std::strerror(errno));
  }
  return own;
}

}  // namespace drelk_host
