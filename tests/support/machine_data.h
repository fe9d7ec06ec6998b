// Real data from the machine the tests run on: its C headers and its libraries, interleaved
// file by file (sorted, so the same machine gives the same bytes), up to a size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

inline std::vector<std::string> machine_files(const char* root, const char* suffix) {
  std::vector<std::string> names;
  std::error_code ec;
  namespace fs = std::filesystem;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
    const std::string name = it->path().string();
    if (name.find(suffix) == std::string::npos) continue;
    const auto size = it->file_size(e2);
    if (!e2 && size >= 1024 && size <= (8u << 20)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Up to `max` bytes: headers and shared libraries taken in turn.
inline std::vector<uint8_t> machine_data(size_t max) {
  const std::vector<std::string> lists[2] = {machine_files("/usr/include", ".h"),
                                             machine_files("/usr/lib", ".so")};
  std::vector<uint8_t> data;
  size_t next[2] = {0, 0};
  for (int k = 0; data.size() < max && (next[0] < lists[0].size() || next[1] < lists[1].size());
       k ^= 1) {
    if (next[k] >= lists[k].size()) continue;
    std::ifstream f(lists[k][next[k]++], std::ios::binary);
    data.insert(data.end(), std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }
  if (data.size() > max) data.resize(max);
  return data;
}
