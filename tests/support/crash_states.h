// Every state a power cut may leave a folder in, from the file-system calls
// a run made there (fs_calls.h): at each point between two calls, a file's
// writes since its last fsync or fdatasync may have reached the storage in
// part, in order (a prefix of them), the next one torn at its first byte, at
// its middle or one byte short, or only as the size they gave the file (its
// bytes read as zeros, what several file systems leave); the folder's
// entries since its last fsync likewise as a prefix. Each file and the
// folder choose apart from each other, so a rename may reach the storage
// before or after its file's data. States that leave the same files are
// told once.
#pragma once

#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs_calls.h"

namespace drelk_test {

using FolderImage = std::map<std::string, std::string>;  // name to bytes

struct CrashState {
  std::size_t point = 0;  // calls made before the cut
  std::string how;        // what reached the storage of what was not synced
  FolderImage files;
};

class CrashModel {
 public:
  // `initial`: the folder before the run, each name with its inode.
  struct Entry {
    unsigned long long ino;
    std::string bytes;
  };
  CrashModel(std::map<std::string, Entry> initial, std::vector<FsCall> calls)
      : initial_(std::move(initial)), calls_(std::move(calls)) {}

  // Every distinct state, cut after 0 to all of the calls; `tried` counts
  // them before the duplicates were left out.
  std::vector<CrashState> states(std::size_t& tried) const {
    std::vector<CrashState> out;
    std::set<FolderImage> seen;
    tried = 0;
    for (std::size_t point = 0; point <= calls_.size(); ++point) {
      for (auto& s : states_at(point)) {
        ++tried;
        if (seen.insert(s.files).second) out.push_back(std::move(s));
      }
    }
    return out;
  }

 private:
  using Names = std::map<std::string, unsigned long long>;

  struct Pending {
    std::map<unsigned long long, std::vector<const FsCall*>> of;  // data calls, by file
    std::map<unsigned long long, std::size_t> synced;             // of them synced, by file
    std::deque<FsCall> made;                                      // the folder's calls
    std::vector<const FsCall*> folder;  // entries made, renamed, removed, in order
    std::size_t folder_synced = 0;      // of them synced
  };

  struct Variant {
    std::string how;
    std::string bytes;
  };

  static void apply(std::string& file, const FsCall& c, std::size_t keep, bool zeros) {
    if (c.op == "trunc") {
      file.resize(c.at, '\0');
      return;
    }
    const std::size_t end = c.at + c.bytes.size();
    if (file.size() < (zeros ? end : c.at + keep)) file.resize(zeros ? end : c.at + keep, '\0');
    if (!zeros) file.replace(c.at, keep, c.bytes, 0, keep);
  }

  static void rename_in(Names& names, const FsCall& c) {
    if (c.op == "link") names[c.name] = c.ino;
    if (c.op == "unlink") names.erase(c.name);
    if (c.op == "rename") {
      const auto it = names.find(c.name);
      if (it == names.end()) return;
      const auto ino = it->second;
      names.erase(it);
      names[c.to] = ino;
    }
  }

  // What each file may hold: its synced calls, then a prefix of the rest
  // and the ways the next one may be torn.
  static std::vector<Variant> variants(const std::string& base,
                                       const std::vector<const FsCall*>& calls,
                                       std::size_t synced) {
    std::string durable = base;
    for (std::size_t i = 0; i < synced; ++i)
      apply(durable, *calls[i], calls[i]->bytes.size(), false);
    std::vector<Variant> out;
    std::string prefix = durable;
    for (std::size_t j = synced;; ++j) {
      const std::string kept = std::to_string(j - synced) + " of " +
                               std::to_string(calls.size() - synced) + " unsynced calls";
      out.push_back({kept, prefix});
      if (j == calls.size()) break;
      const FsCall& c = *calls[j];
      if (c.op == "write") {
        const std::size_t n = c.bytes.size();
        for (const std::size_t t : std::set<std::size_t>{1, n / 2, n - 1}) {
          if (t == 0 || t >= n) continue;
          std::string torn = prefix;
          apply(torn, c, t, false);
          out.push_back({kept + ", the next torn at byte " + std::to_string(t), torn});
        }
        std::string sized = prefix;
        for (std::size_t i = j; i < calls.size(); ++i) apply(sized, *calls[i], 0, true);
        out.push_back({kept + ", the rest as zeros", sized});
      }
      apply(prefix, c, c.bytes.size(), false);
    }
    return out;
  }

  // The calls before `point` as they stand at a cut: each file's data calls
  // and how many of them are synced, the folder's entries likewise. Files
  // are told apart by the inode the process saw, made anew by each file
  // opened without a name or under a new one (a freed inode's number is
  // used again).
  Pending pending_at(std::size_t point) const {
    Pending p;
    Names names;
    std::map<unsigned long long, unsigned long long> file_of;  // inode to file
    for (const auto& [name, e] : initial_) names[name] = file_of[e.ino] = e.ino;
    unsigned long long next_file = 1ULL << 60;
    unsigned long long folder = 0;
    for (std::size_t i = 0; i < point; ++i) {
      const FsCall& c = calls_[i];
      if (c.op == "open" && c.name == ".") {
        folder = file_of[c.ino] = c.ino;
      } else if (c.op == "open" && c.name == "-") {
        file_of[c.ino] = next_file++;
      } else if (c.op == "open" && names.count(c.name)) {
        file_of[c.ino] = names[c.name];
      } else if (c.op == "open") {
        file_of[c.ino] = next_file++;
        p.made.push_back({"link", file_of[c.ino], c.name, "", 0, ""});
        p.folder.push_back(&p.made.back());
        rename_in(names, p.made.back());
      } else if (c.op == "write" || c.op == "trunc") {
        p.of[file_of[c.ino]].push_back(&c);
      } else if ((c.op == "fsync" || c.op == "fdatasync") && file_of[c.ino] == folder) {
        p.folder_synced = p.folder.size();
      } else if (c.op == "fsync" || c.op == "fdatasync") {
        p.synced[file_of[c.ino]] = p.of[file_of[c.ino]].size();
      } else {
        p.made.push_back(c);
        if (c.op == "link") p.made.back().ino = file_of[c.ino];
        p.folder.push_back(&p.made.back());
        rename_in(names, p.made.back());
      }
    }
    return p;
  }

  std::vector<CrashState> states_at(std::size_t point) const {
    Names before;
    std::map<unsigned long long, std::string> bytes_of;
    for (const auto& [name, e] : initial_) {
      before[name] = e.ino;
      bytes_of[e.ino] = e.bytes;
    }
    const Pending p = pending_at(point);
    std::vector<CrashState> out;
    for (std::size_t f = p.folder_synced; f <= p.folder.size(); ++f) {
      Names durable = before;
      for (std::size_t i = 0; i < f; ++i) rename_in(durable, *p.folder[i]);
      // Each named file's ways, crossed with the others'.
      std::vector<std::pair<std::string, std::vector<Variant>>> ways;
      for (const auto& [name, file] : durable) {
        const auto calls = p.of.count(file) ? p.of.at(file) : std::vector<const FsCall*>{};
        const std::size_t synced = p.synced.count(file) ? p.synced.at(file) : 0;
        ways.push_back({name, variants(bytes_of[file], calls, synced)});
      }
      std::vector<std::size_t> pick(ways.size(), 0);
      for (;;) {
        CrashState s;
        s.point = point;
        s.how = "folder: " + std::to_string(f - p.folder_synced) + " of " +
                std::to_string(p.folder.size() - p.folder_synced) + " unsynced entries";
        for (std::size_t w = 0; w < ways.size(); ++w) {
          const Variant& v = ways[w].second[pick[w]];
          s.files[ways[w].first] = v.bytes;
          s.how += "; " + ways[w].first + ": " + v.how;
        }
        out.push_back(std::move(s));
        std::size_t w = 0;
        while (w < ways.size() && ++pick[w] == ways[w].second.size()) pick[w++] = 0;
        if (w == ways.size()) break;
      }
    }
    return out;
  }

  std::map<std::string, Entry> initial_;
  std::vector<FsCall> calls_;
};

}  // namespace drelk_test
