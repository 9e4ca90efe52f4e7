// The files the host program is given must be distinct: a trace that is
// also the cache, or a settings document that is also the trace, would be
// overwritten by the other.
#pragma once

#include <string>
#include <vector>

#include "site_file.h"

namespace drelk_host {

// A file as an option names it.
struct NamedFile {
  std::string option;  // "--trace"
  std::string path;    // as given; empty when the option is not used
};

// "--trace and --cache name the same file X" for the first two that name
// one file (the same device and inode, or the same path once links and
// relative parts are resolved); empty when all differ.
std::string same_file_named(const std::vector<NamedFile>& files);

// The files the command line names, each by its option: the settings, the
// trace ("-" as the standard output), the history, the cache, the capture
// and the plug-in log. A site's own files, at the start and at every
// reload, must be none of them.
std::vector<NamedFile> command_line_files(const HostOptions& o);

// The files a site names, each by its member: the site file itself
// ("--site"), then every device's cache and history.
std::vector<NamedFile> site_files(const std::string& site_file, const Site& site);

}  // namespace drelk_host
