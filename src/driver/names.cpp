/*
 * Splits old-style names into pieces, fills missing pieces from a default name, and compares names
 * with wildcards. merge_name rests on split_name, so its result carries the same cuts in length.
 * match_name works on the whole text and changes both of its arguments to upper case.
 */
#include "driver/names.h"

namespace {
bool is_separator(char c) { return c == '\\' || c == '/'; }
}  // namespace

NameParts split_name(const std::string& name) {
  NameParts parts;
  size_t i = 0;
  if (name.size() >= 2 && name[1] == ':') {
    parts.drive = name.substr(0, 2);
    i = 2;
  }
  size_t last_sep = name.find_last_of("\\/");
  if (last_sep != std::string::npos && last_sep >= i) {
    // Each directory component keeps its first 8 characters; once 62 characters are held,
    // the rest of the directory part, separators included, is dropped.
    size_t component = 0;
    for (; i <= last_sep; ++i) {
      char c = name[i];
      // Goes on rather than stopping, because i must end just past the last separator, where the
      // base begins.
      if (parts.directory.size() >= NAME_DIRECTORY_MAX) continue;
      if (is_separator(c)) {
        parts.directory += c;
        component = 0;
      } else if (component < 8) {
        parts.directory += c;
        ++component;
      } else {
        ++component;
      }
    }
  }
  // Searching from i keeps dots inside directory names out of the extension; "ARCHIVE12.TEXT"
  // gives "ARCHIVE1" and ".TEX".
  size_t dot = name.find('.', i);
  std::string base = name.substr(i, dot == std::string::npos ? std::string::npos : dot - i);
  parts.base = base.substr(0, 8);
  if (dot != std::string::npos) parts.extension = name.substr(dot, 4);
  return parts;
}

std::string merge_name(const std::string& name, const std::string& default_name) {
  NameParts d = split_name(default_name);
  NameParts n = split_name(name);
  std::string r;
  r += n.drive.empty() ? d.drive : n.drive;
  r += n.directory.empty() ? d.directory : n.directory;
  r += n.base.empty() ? d.base : n.base;
  // A lone dot counts as an extension: "DATA." merged with ".ZUL" stays "DATA.".
  r += n.extension.empty() ? d.extension : n.extension;
  return r;
}

char* upper_case(char* text) {
  for (char* p = text; *p; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  return text;
}

void upper_case(std::string& text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

bool match_name(char* name, char* pattern) {
  upper_case(name);
  upper_case(pattern);
  const char* n = name;
  const char* p = pattern;
  while (*n || *p) {
    if (*n == *p || *p == '?') {
      // A "?" also matches the end of the name, which then stays at its end.
      if (*n) ++n;
      ++p;
    } else if (*p != '*') {
      // "*" stops at a dot, so "*" alone rejects "A.TXT" and "*.*" rejects "README", while
      // "A*B.TXT" accepts "AC.TXT".
      return false;
    } else {
      while (*n && *n != '.') ++n;
      while (*p && *p != '.') ++p;
    }
  }
  return true;
}
