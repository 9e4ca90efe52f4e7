// A trace file as written so far: one JSON object per line, a line still
// being written left out.
#pragma once

#include <json/reader.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace drelk_test {

inline std::vector<Json::Value> trace_file_lines(const std::string& path) {
  std::vector<Json::Value> lines;
  std::ifstream in(path);
  std::string text;
  Json::CharReaderBuilder builder;
  while (std::getline(in, text)) {
    Json::Value v;
    std::string errors;
    std::istringstream line(text);
    if (Json::parseFromStream(builder, line, &v, &errors)) lines.push_back(v);
  }
  return lines;
}

}  // namespace drelk_test
