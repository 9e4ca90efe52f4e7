// The file-system calls fs_calls.cpp recorded, read back: one FsCall a line,
// in the order the process made them.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace drelk_test {

struct FsCall {
  std::string op;              // open, write, trunc, fsync, fdatasync, link, rename, unlink
  unsigned long long ino = 0;  // the file's inode (open, write, trunc, fsync, fdatasync, link)
  std::string name;            // the name opened or linked, the old name renamed or unlinked
  std::string to;              // rename: the new name
  unsigned long long at = 0;   // write: the offset; trunc: the length
  std::string bytes;           // write: what was written
};

inline std::string from_hex(const std::string& hex) {
  std::string out(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

inline std::vector<FsCall> read_fs_calls(const std::string& path) {
  std::vector<FsCall> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    FsCall c;
    fields >> c.op;
    if (c.op == "rename") {
      fields >> c.name >> c.to;
    } else if (c.op == "unlink") {
      fields >> c.name;
    } else {
      fields >> c.ino;
      if (c.op == "open" || c.op == "link") fields >> c.name;
      if (c.op == "write" || c.op == "trunc") fields >> c.at;
      if (c.op == "write") {
        std::string hex;
        fields >> hex;
        c.bytes = from_hex(hex);
      }
    }
    calls.push_back(c);
  }
  return calls;
}

}  // namespace drelk_test
