#include "base/names.h"

#include <cstring>

#include "host/names.h"

NameParts split_name(const std::string& name) {
  NameParts parts;
  if (name.size() >= 2 && name[1] == ':') parts.drive = name.substr(0, 2);
  // The directory part is kept whole: only the last component is an old 8.3 name.
  const PathParts split = split_path(name, PathStyle::TYPED);
  parts.directory = split.directory.substr(parts.drive.size());
  ShortParts cut = cut_to_short(split.last);
  parts.base = std::move(cut.base);
  parts.extension = std::move(cut.extension);
  return parts;
}

std::string merge_name(const std::string& name, const std::string& default_name) {
  NameParts d = split_name(default_name);
  NameParts n = split_name(name);
  std::string r;
  r += n.drive.empty() ? d.drive : n.drive;
  r += n.directory.empty() ? d.directory : n.directory;
  r += n.base.empty() ? d.base : n.base;
  r += n.extension.empty() ? d.extension : n.extension;
  return r;
}

std::string short_form(const std::string& name) {
  NameParts p = split_name(name);
  return p.drive + p.directory + p.base + p.extension;
}

int compare_names(const char* a, const char* b) {
  for (;; ++a, ++b) {
    signed char x = static_cast<signed char>(*a), y = static_cast<signed char>(*b);
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

// A "*" skips to the next dot in both texts, so letters between it and the dot are ignored:
// "A*Z.C" matches "ABC.C", while "*" alone fails on "A.B", whose dot is left over.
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
      return false;
    } else {
      while (*n && *n != '.') ++n;
      while (*p && *p != '.') ++p;
    }
  }
  return true;
}

std::string printable_name(const char* name) {
  std::string shown = name;
  for (char& c : shown) {
    const unsigned char b = static_cast<unsigned char>(c);
    // 0x80 to 0x9F are the C1 controls: 0x9B alone starts an escape sequence on a terminal
    // that reads 8-bit codes, as ESC [ does on any other.
    if ((b >= 0x01 && b <= 0x1F) || (b >= 0x7F && b <= 0x9F)) c = '?';
  }
  return shown;
}

bool safe_entry_name(const char* name) {
  if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}
