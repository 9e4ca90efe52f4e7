/*
 * Finds two options that lead to one file before either is opened. command_line_files and
 * site_files turn what was given into option and path pairs, and same_file_named compares each
 * path with the ones before it in the list.
 */
#include "file_aliases.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include "output_file.h"

namespace drelk_host {

namespace {

// What tells two names of one file apart from two files.
struct Identity {
  bool exists = false;  // dev and ino are known
  dev_t dev = 0;
  ino_t ino = 0;
  std::string where;  // the absolute path, links resolved
};

Identity identity_of(const std::string& path) {
  Identity id;
  struct stat st;
  // stat follows links, so a link and its target give one device and inode, as do two hard links,
  // which no comparison of paths would show.
  if (stat(path.c_str(), &st) == 0) {
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  std::error_code error;
  const auto absolute = std::filesystem::absolute(host::final_path(path), error);
  // The weak form takes a path whose last parts do not exist yet, so a file still to be created
  // can be compared.
  const auto resolved = std::filesystem::weakly_canonical(absolute, error);
  id.where = (error ? absolute : resolved).lexically_normal().string();
  return id;
}

bool same(const Identity& a, const Identity& b) {
  if (a.exists && b.exists) return a.dev == b.dev && a.ino == b.ino;
  return a.where == b.where;
}

}  // namespace

std::string same_file_named(const std::vector<NamedFile>& files) {
  std::vector<std::pair<const NamedFile*, Identity>> seen;
  for (const auto& file : files) {
    if (file.path.empty()) continue;
    const Identity id = identity_of(file.path);
    for (const auto& [other, other_id] : seen) {
      if (same(id, other_id)) {
        return other->option + " and " + file.option + " name the same file " + file.path;
      }
    }
    seen.emplace_back(&file, id);
  }
  return {};
}

std::vector<NamedFile> command_line_files(const HostOptions& o) {
  // A trace of "-" becomes a path that stat can follow to whatever the standard output was
  // redirected to.
  return {{"--settings", o.settings},    {"--trace", o.trace == "-" ? "/dev/stdout" : o.trace},
          {"--history", o.history},      {"--cache", o.cache},
          {"--capture", o.capture.file}, {"--plugin-log", o.plugin_log}};
}

std::vector<NamedFile> site_files(const std::string& site_file, const Site& site) {
  std::vector<NamedFile> files = {{"--site", site_file}};
  for (std::size_t i = 0; i < site.devices.size(); ++i) {
    const auto& d = site.devices[i];
    const std::string at = "devices[" + std::to_string(i) + "]";
    files.push_back({at + ".cache", d.cache});
    files.push_back({at + ".history", d.history});
  }
  return files;
}

}  // namespace drelk_host
