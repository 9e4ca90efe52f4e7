// Where the plug-in's own diagnostic lines go (--plugin-log). The plug-in
// writes them to descriptor 1, as a site host expects of it, so they are
// steered by what descriptor 1 is: the program's own standard output (the
// print, a trace on "-") then moves to a descriptor of its own, and
// standard error keeps the host's own lines.
#pragma once

#include <string>

#include "file_descriptor.h"

namespace drelk_host {

enum class PluginLogKind {
  standard_output,  // descriptor 1 as the program was given it
  file,             // a file, appended to
  off,              // nowhere
};

struct PluginLog {
  PluginLogKind kind = PluginLogKind::standard_output;
  std::string path;  // of a file
};

// --plugin-log as given: "-", "off" or a file; `text` empty when it was
// not given. `output_user` names what else writes the standard output
// ("--print", "--trace -"), empty when nothing does: the lines then go
// nowhere by default, and "-" is refused. Throws HostError.
PluginLog plugin_log_of(const std::string& text, const std::string& output_user);

// Puts descriptor 1 where `log` says. Returns the program's own standard
// output moved to a descriptor of its own when descriptor 1 now goes
// elsewhere; invalid when it stays, or was never open. Throws HostError.
host::FileDescriptor route_plugin_log(const PluginLog& log);

}  // namespace drelk_host
