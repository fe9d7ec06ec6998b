// Name resolution: old case-insensitive 8.3 names onto the host's file system.
#include "host/names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/ascii.h"

namespace {

// An entry of the directory, whatever it is (a dangling link is an entry too).
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Listings of the directories searched without an exact match, so that resolving many
// names in one directory (extracting 2,000 files) reads it once, not once per name. A
// listing is used while the directory's modification time is the one it was read at; files
// zul creates, removes and renames are applied to it (and the time taken anew at the next
// look), and changing directory or running a program forgets every listing.
//
// Each name is kept under its key (upper-cased name, or short name) as a (key, name) pair in
// an ordered set: the pairs of one key lie together in byte order of their names, so the
// first of them is the candidate that wins, and adding or removing one name costs O(log n),
// however many names share its key (50,000 files zul writes into one directory would
// otherwise cost 50,000 passes over the listing).
using KeyedNames = std::set<std::pair<std::string, std::string>>;
struct Listing {
  struct timespec mtime = {};
  // zul changed the directory since `mtime` was taken (and applied the change here): the
  // next look takes the time it then finds as this listing's, one stat for both.
  bool changed_since = false;
  KeyedNames by_upper;  // (upper-cased name, host name): holds every entry once
  KeyedNames by_short;  // (short name, host name)
};
std::unordered_map<std::string, Listing> listings;
// Worker threads resolve names too: every public routine that may read or change a listing
// holds this while it runs (a Listing found stays valid only under it).
std::recursive_mutex listings_lock;
using ListingsHeld = std::lock_guard<std::recursive_mutex>;

std::string upper_text(const std::string& s) { return upper_cased(s); }

// The first in byte order of the names under `key`, or null.
const std::string* first_candidate(const KeyedNames& names, const std::string& key) {
  auto it = names.lower_bound({key, std::string()});
  return it != names.end() && it->first == key ? &it->second : nullptr;
}

void add_to_listing(Listing& l, const std::string& n) {
  if (!l.by_upper.emplace(upper_text(n), n).second) return;  // already there
  l.by_short.emplace(short_name(n), n);
}

void remove_from_listing(Listing& l, const std::string& n) {
  if (l.by_upper.erase({upper_text(n), n}) == 0) return;  // not there
  l.by_short.erase({short_name(n), n});
}

bool directory_time(const std::string& dir, struct timespec& t) {
  struct stat st;
  if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return false;
  t = st.st_mtim;
  return true;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

const Listing* listing_of(const std::string& dir) {
  struct timespec now;
  if (!directory_time(dir, now)) return nullptr;
  auto it = listings.find(dir);
  if (it != listings.end() && (same_time(it->second.mtime, now) || it->second.changed_since)) {
    it->second.mtime = now;
    it->second.changed_since = false;
    return &it->second;
  }
  if (it != listings.end()) listings.erase(it);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return nullptr;
  Listing& l = listings[dir];
  l.mtime = now;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") add_to_listing(l, n);
  }
  ::closedir(d);
  return &l;
}

// The entry of `dir` that `component` names ignoring case, then (with `by_short`) by short
// name: the search once the name as typed is not there. `dir` is "" for the current
// directory.
bool find_in_listing(const std::string& dir, const std::string& component, std::string& found,
                     bool by_short) {
  const Listing* l = listing_of(dir);
  if (!l) return false;
  const std::string* n = first_candidate(l->by_upper, upper_text(component));
  if (!n && by_short) n = first_candidate(l->by_short, short_name(component));
  if (!n) return false;
  found = *n;
  return true;
}

// Finds the entry of directory `dir` that `component` names: exact, then as above.
bool resolve_component(const std::string& dir, const std::string& component, std::string& found,
                       bool by_short = true) {
  std::string prefix = dir.empty() ? std::string() : dir;
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  if (component == "." || component == ".." || exists(prefix + component)) {
    found = component;
    return true;
  }
  return find_in_listing(dir, component, found, by_short);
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

PathParts split_path(const std::string& path, PathStyle style) {
  size_t cut = style == PathStyle::HOST ? path.rfind('/') : path.find_last_of("\\/");
  if (style == PathStyle::TYPED && path.size() >= 2 && path[1] == ':' &&
      (cut == std::string::npos || cut < 2))
    cut = 1;  // the drive prefix alone: "B:FOO" (a separator before the colon is part of it)
  if (cut == std::string::npos) return {std::string(), path};
  return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

std::string directory_of(const std::string& host_path) {
  const size_t cut = host_path.rfind('/');
  if (cut == std::string::npos) return std::string();
  return host_path.substr(0, cut == 0 ? 1 : cut);
}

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

ShortParts cut_to_short(const std::string& component) {
  ShortParts p;
  size_t dot = component.find('.');
  p.base = component.substr(0, std::min(dot, size_t{8}));
  if (dot != std::string::npos) p.extension = component.substr(dot, 4);
  return p;
}

std::string short_name(const std::string& host_name) {
  ShortParts p = cut_to_short(host_name);
  return upper_cased(p.base + p.extension);
}

std::string path_as_typed(const std::string& name) {
  const std::string path = plain_host_path(name);
  std::string root;
  std::vector<std::string> parts;
  split_components(path, root, parts);
  std::string whole = root;
  for (const std::string& part : parts) {
    if (!whole.empty() && whole.back() != '/') whole += '/';
    whole += part;
  }
  return whole;
}

bool resolve_existing(const std::string& name, std::string& host_path) {
  ListingsHeld hold(listings_lock);
  std::string path = plain_host_path(name);
  if (path.empty()) return false;
  std::string root;
  std::vector<std::string> parts;
  split_components(path, root, parts);
  if (parts.empty()) {
    host_path = root.empty() ? "." : root;
    return true;
  }
  // A name that exists as typed resolves to itself: each of its components then exists as
  // typed, which is what the walk below would find one lstat at a time.
  const std::string whole = path_as_typed(name);
  if (exists(whole)) {
    host_path = whole;
    return true;
  }
  return resolve_parts(root, parts, parts.size(), host_path);
}

namespace {

// The parts of a name to create: its directory resolved as names are (`dir`, "" for the
// current one) and its last component. False when the name has no component or its
// directory resolves to nothing (creating it then fails). Under the listings' lock.
bool resolve_directory_of(const std::string& path, std::string& dir, std::string& last) {
  std::string root;
  std::vector<std::string> parts;
  split_components(path, root, parts);
  if (parts.empty() || !resolve_parts(root, parts, parts.size() - 1, dir)) return false;
  last = parts.back();
  return true;
}

std::string with_slash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + '/';
}

}  // namespace

std::string resolve_for_create(const std::string& name) {
  ListingsHeld hold(listings_lock);
  const std::string path = plain_host_path(name);
  std::string dir, last;
  if (!resolve_directory_of(path, dir, last)) return path;
  // The file written is the one of this name, found ignoring case at most: a file that only
  // shares its short name is another file.
  std::string found;
  if (resolve_component(dir, last, found, false)) last = found;
  return with_slash(dir) + last;
}

namespace {

// What stands at t.path, from its lstat.
ExtractTarget target_from(ExtractTarget t, struct stat st) {
  t.is_directory = S_ISDIR(st.st_mode);
  t.is_regular = S_ISREG(st.st_mode);
  t.mode = st.st_mode & 0777;
  t.owner = st.st_uid;
  t.group = st.st_gid;
  // Only a link needs a second look, at what it points to.
  if (S_ISLNK(st.st_mode) && ::stat(t.path.c_str(), &st) != 0) return t;
  t.is_file = !S_ISDIR(st.st_mode);
  t.device = static_cast<uint64_t>(st.st_dev);
  t.inode = static_cast<uint64_t>(st.st_ino);
  return t;
}

}  // namespace

ExtractTarget resolve_for_extract(const std::string& name) {
  // resolve_for_create, where the lstat that looks for the name as typed also tells what
  // stands there: one lstat for a file that is new, or there under its own name.
  std::string path;
  {
    ListingsHeld hold(listings_lock);
    path = plain_host_path(name);
    std::string dir, last;
    if (resolve_directory_of(path, dir, last)) {
      ExtractTarget t;
      t.path = with_slash(dir) + last;
      const bool itself = last == "." || last == "..";
      struct stat st;
      if (!itself && ::lstat(t.path.c_str(), &st) == 0) return target_from(t, st);
      std::string found = last;
      if (!itself && !find_in_listing(dir, last, found, false)) return t;  // nothing of that name
      path = with_slash(dir) + found;
    }
  }
  return examine_target(path);
}

ExtractTarget examine_target(const std::string& host_path) {
  ExtractTarget t;
  t.path = host_path;
  struct stat st;
  if (::lstat(t.path.c_str(), &st) != 0) return t;
  return target_from(t, st);
}

bool file_exists(const std::string& name) {
  std::string p;
  if (!resolve_existing(name, p)) return false;
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void forget_directory_listings() {
  ListingsHeld hold(listings_lock);
  listings.clear();
}

namespace {

// Applies a change zul made itself to the listing of the file's directory (`removed` and
// `created` are host paths in it, or empty); the directory's new modification time is taken
// at the next look, so the listing stays in use at one stat per name resolved. (What another
// program changes between this change and that look goes unseen until the directory
// changes again.)
void note_change(const std::string& removed, const std::string& created) {
  ListingsHeld hold(listings_lock);
  std::string dir = directory_of(removed.empty() ? created : removed);
  auto it = listings.find(dir);
  if (it == listings.end()) return;
  if (!removed.empty()) remove_from_listing(it->second, split_path(removed).last);
  if (!created.empty()) add_to_listing(it->second, split_path(created).last);
  it->second.changed_since = true;
}
}  // namespace

void note_created_file(const std::string& host_path) { note_change(std::string(), host_path); }
void note_removed_file(const std::string& host_path) { note_change(host_path, std::string()); }
void note_renamed_file(const std::string& from_path, const std::string& to_path) {
  if (directory_of(from_path) == directory_of(to_path)) return note_change(from_path, to_path);
  note_removed_file(from_path);
  note_created_file(to_path);
}
