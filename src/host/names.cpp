// Name resolution: old case-insensitive 8.3 names onto the host's file system.
#include "host/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

namespace {

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool equal_ignoring_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

// An entry of the directory, whatever it is (a dangling link is an entry too).
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Finds the entry of directory `dir` that `component` names: exact, then ignoring case,
// then by short name. `dir` is "" for the current directory.
bool resolve_component(const std::string& dir, const std::string& component, std::string& found) {
  std::string prefix = dir.empty() ? std::string() : dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (component == "." || component == ".." || exists(prefix + component)) {
    found = component;
    return true;
  }
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names)
    if (equal_ignoring_case(n, component)) {
      found = n;
      return true;
    }
  const std::string want = short_name(component);
  for (const std::string& n : names)
    if (short_name(n) == want) {
      found = n;
      return true;
    }
  return false;
}

// Splits a plain host path into its root ("/" or "") and components.
void split_components(const std::string& path, std::string& root, std::vector<std::string>& parts) {
  root.clear();
  if (!path.empty() && path[0] == '/') root.push_back('/');
  size_t i = root.size();
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
}

// Resolves the first `count` components; false when one of them names nothing.
bool resolve_parts(const std::string& root, const std::vector<std::string>& parts, size_t count,
                   std::string& out) {
  out = root;
  for (size_t k = 0; k < count; ++k) {
    std::string found;
    if (!resolve_component(out, parts[k], found)) return false;
    if (!out.empty() && out.back() != '/') out += '/';
    out += found;
  }
  return true;
}

}  // namespace

std::string plain_host_path(const std::string& name) {
  std::string s = name;
  bool drive = s.size() >= 2 && s[1] == ':' &&
               ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
  if (drive) {
    // "C:\X" names the root; "B:FOO" is relative to the one current directory, and "B:"
    // alone is that directory.
    s.erase(0, 2);
    if (s.empty()) return ".";
  }
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

std::string short_name(const std::string& host_name) {
  size_t dot = host_name.find('.');
  std::string base = host_name.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : host_name.substr(dot);
  if (base.size() > 8) base.resize(8);
  if (ext.size() > 4) ext.resize(4);
  std::string s = base + ext;
  for (char& c : s) c = upper(c);
  return s;
}

bool resolve_existing(const std::string& name, std::string& host_path) {
  std::string path = plain_host_path(name);
  if (path.empty()) return false;
  std::string root;
  std::vector<std::string> parts;
  split_components(path, root, parts);
  if (parts.empty()) {
    host_path = root.empty() ? "." : root;
    return true;
  }
  return resolve_parts(root, parts, parts.size(), host_path);
}

std::string resolve_for_create(const std::string& name) {
  std::string existing;
  if (resolve_existing(name, existing)) return existing;
  std::string path = plain_host_path(name);
  std::string root;
  std::vector<std::string> parts;
  split_components(path, root, parts);
  if (parts.empty()) return path;
  std::string dir;
  if (!resolve_parts(root, parts, parts.size() - 1, dir)) return path;  // creation then fails
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir + parts.back();
}

bool file_exists(const std::string& name) {
  std::string p;
  if (!resolve_existing(name, p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}
