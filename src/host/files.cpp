// Directory search and whole-file operations over POSIX (see files.h).
#include "host/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "host/cleanup.h"
#include "host/names.h"

namespace {

constexpr size_t BASE_LEN = 8;
constexpr size_t EXT_LEN = 3;
constexpr size_t FORM_LEN = BASE_LEN + EXT_LEN;

// The old 11-character form of a short name: base padded to 8 and extension (without its
// dot) to 3 with blanks. In a pattern, `*` fills the rest of its part with `?`.
void eleven(const std::string& short_nm, bool pattern, char form[FORM_LEN]) {
  size_t dot = short_nm.find('.');
  std::string base = short_nm.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : short_nm.substr(dot + 1);
  auto fill = [pattern](const std::string& part, char* out, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      char c = i < part.size() ? part[i] : ' ';
      if (pattern && c == '*') {
        for (; i < len; ++i) out[i] = '?';
        return;
      }
      out[i] = c;
    }
  };
  fill(base, form, BASE_LEN);
  fill(ext, form + BASE_LEN, EXT_LEN);
}

bool forms_match(const char want[FORM_LEN], const char have[FORM_LEN]) {
  for (size_t i = 0; i < FORM_LEN; ++i)
    if (want[i] != '?' && want[i] != have[i]) return false;
  return true;
}

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The directory entry a path names, spelled one way: its directory made absolute and
// canonical, then its last component. Empty when the directory does not exist.
std::string entry_path(const std::string& path) {
  std::string dir = directory_of(path);
  char* real = ::realpath(dir.empty() ? "." : dir.c_str(), nullptr);
  if (!real) return std::string();
  std::string out = real;
  std::free(real);
  return out + '/' + split_path(path).last;
}

}  // namespace

bool wildcard_match(const std::string& pattern, const std::string& short_nm) {
  char want[FORM_LEN], have[FORM_LEN];
  eleven(short_name(pattern), true, want);
  eleven(short_nm, false, have);
  return forms_match(want, have);
}

bool find_files(const std::string& pattern, std::vector<FoundFile>& found) {
  found.clear();
  const std::string path = plain_host_path(pattern);
  const std::string written = directory_of(path);
  const std::string last = split_path(path).last;
  std::string dir = ".";
  if (!written.empty() && !resolve_existing(written, dir)) return false;
  if (last.empty()) return false;
  char want[FORM_LEN];
  eleven(short_name(last), true, want);

  DIR* d = ::opendir(dir.c_str());
  if (!d) return false;
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;  // hidden files, "." and ".."
    FoundFile f;
    f.host_name = e->d_name;
    f.short_name = short_name(f.host_name);
    char have[FORM_LEN];
    eleven(f.short_name, false, have);
    if (!forms_match(want, have)) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    f.device = static_cast<uint64_t>(st.st_dev);
    f.inode = static_cast<uint64_t>(st.st_ino);
    f.size = static_cast<int64_t>(st.st_size);
    f.mtime = static_cast<int64_t>(st.st_mtime);
    found.push_back(std::move(f));
  }
  ::closedir(d);
  // A name without wildcards that is a file's own name selects that file, not every file
  // that shares its short name.
  if (last.find_first_of("*?") == std::string::npos) {
    for (FoundFile& f : found)
      if (f.host_name == last) {
        FoundFile exact = std::move(f);
        found.assign(1, std::move(exact));
        break;
      }
  }
  std::sort(found.begin(), found.end(),
            [](const FoundFile& a, const FoundFile& b) { return a.host_name < b.host_name; });
  return !found.empty();
}

bool file_identity(const std::string& name, uint64_t& device, uint64_t& inode) {
  std::string path;
  struct stat st;
  if (!resolve_existing(name, path) || ::stat(path.c_str(), &st) != 0) return false;
  device = static_cast<uint64_t>(st.st_dev);
  inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool same_file(const std::string& a, const std::string& b) {
  uint64_t da, ia, db, ib;
  return file_identity(a, da, ia) && file_identity(b, db, ib) && da == db && ia == ib;
}

bool follow_links(const std::string& path, std::string& target, bool& was_link) {
  target = path;
  was_link = false;
  for (int hop = 0; hop <= 40; ++hop) {  // 40 links: the kernel's own limit for one name
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true;
    char buf[PATH_MAX];  // a link's text is shorter than PATH_MAX; a full buffer is refused
    ssize_t n = ::readlink(target.c_str(), buf, sizeof buf);
    if (n <= 0 || static_cast<size_t>(n) == sizeof buf) return false;
    std::string to(buf, static_cast<size_t>(n));
    target = to[0] == '/' ? to : split_path(target).directory + to;
    was_link = true;
  }
  errno = ELOOP;
  return false;
}

int rename_file(const std::string& old_name, const std::string& new_name) {
  std::string from;
  if (!resolve_existing(old_name, from)) return -1;
  std::string to = resolve_for_create(new_name);
  // The old system never renamed over an existing name; a plain rename here would silently
  // destroy whatever the new name held.
  if (lexists(to)) {
    errno = EEXIST;
    return -1;
  }
  if (::rename(from.c_str(), to.c_str()) != 0) return -1;
  note_removed_file(from);
  note_created_file(to);
  return 0;
}

int delete_file(const std::string& name) {
  std::string path;
  if (!resolve_existing(name, path)) return -1;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (::unlink(path.c_str()) != 0) return -1;
  note_removed_file(path);
  return 0;
}

int delete_same_file(const std::string& host_path, uint64_t device, uint64_t inode) {
  struct stat st;
  if (::stat(host_path.c_str(), &st) != 0 || S_ISDIR(st.st_mode) ||
      static_cast<uint64_t>(st.st_dev) != device || static_cast<uint64_t>(st.st_ino) != inode)
    return -1;
  if (::unlink(host_path.c_str()) != 0) return -1;
  note_removed_file(host_path);
  return 0;
}

namespace {

// The name under which move holds a file while it checks it.
std::string claim_name() { return hidden_name(".zul~"); }

bool is_file_read(const std::string& path, const FileFacts& read, bool with_ctime) {
  FileFacts now;
  if (!path_facts(path, now)) return false;
  if (!with_ctime) now.ctime_ns = read.ctime_ns;
  return same_facts(now, read);
}

}  // namespace

int delete_unchanged_file(const std::string& host_path, const FileFacts& read) {
  // The whole facts under the name first: the claim's rename moves the ctime of the file
  // it renames (not of a link's target), so the claimed file is checked without it.
  if (!is_file_read(host_path, read, true)) return -1;
  const std::string dir = split_path(host_path).directory;
  // A stop between the claim and its end would leave the file under the private name.
  StopSignalsHeld held;
  std::string claimed;
  for (int tries = 0;; ++tries) {
    claimed = dir + claim_name();
    if (::renameat2(AT_FDCWD, host_path.c_str(), AT_FDCWD, claimed.c_str(), RENAME_NOREPLACE) == 0)
      break;
    // A taken name is tried again with the next; 100 in a row mean something else is
    // wrong. Where the file system cannot rename without replacing, nothing is claimed and
    // nothing deleted: the file stays.
    if (errno != EEXIST || tries == 100) return -1;
  }
  if (is_file_read(claimed, read, false) && ::unlink(claimed.c_str()) == 0) {
    note_removed_file(host_path);
    return 0;
  }
  // Another file (or this one changed): back under its name, never over a file that took
  // the name meanwhile.
  if (::renameat2(AT_FDCWD, claimed.c_str(), AT_FDCWD, host_path.c_str(), RENAME_NOREPLACE) != 0)
    note_removed_file(host_path);
  return -1;
}

int replace_file(const std::string& from, const std::string& to) {
  std::string src;
  if (!resolve_existing(from, src)) return -1;
  std::string dst = resolve_for_create(to);
  if (::rename(src.c_str(), dst.c_str()) != 0) return -1;
  note_removed_file(src);
  note_created_file(dst);
  return 0;
}

int link_or_rename(const std::string& from, const std::string& to) {
  forget_directory_listings();  // rare (option B): simply read the directories again
  std::string src;
  if (!resolve_existing(from, src)) return -1;
  std::string dst = resolve_for_create(to);
  // One entry under both names: removing the old `to` would remove `from` itself.
  if (entry_path(dst) == entry_path(src)) return -1;
  struct stat st;
  if (::lstat(dst.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || ::unlink(dst.c_str()) != 0) return -1;
  }
  if (::link(src.c_str(), dst.c_str()) == 0) return 0;
  // No hard links here (FAT and some network file systems): move the file instead.
  return ::rename(src.c_str(), dst.c_str()) == 0 ? 0 : -1;
}

namespace {


// The name by which a descriptor's file can be linked: the kernel's link to it in /proc
// ("/proc/self/fd/" and at most 10 digits: 25 bytes with the NUL). linkat through it needs no
// privilege, where linking the descriptor itself (AT_EMPTY_PATH) needs CAP_DAC_READ_SEARCH.
struct ProcName {
  char text[32];
  explicit ProcName(int fd) { std::snprintf(text, sizeof text, "/proc/self/fd/%d", fd); }
};

bool proc_has_descriptors() {
  static const bool present = ::access("/proc/self/fd", X_OK) == 0;
  return present;
}

}  // namespace

UnnamedStart create_unnamed_file(OutStream& s, UnnamedFile& f, const std::string& host_path) {
  f.path = host_path;
  if (!proc_has_descriptors()) return UnnamedStart::unsupported;
  const std::string named = directory_of(host_path);
  const std::string dir = named.empty() ? std::string(".") : named;
  // 0666 less the umask, as every new file; without O_EXCL, so that linkat may name it.
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd < 0) {
    // A kernel without O_TMPFILE sees a directory opened for writing (EISDIR); a file system
    // without unnamed files says EOPNOTSUPP.
    return errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL ? UnnamedStart::unsupported
                                                                    : UnnamedStart::failed;
  }
  open_fd_out(s, fd);
  return UnnamedStart::made;
}

UnnamedLink link_unnamed_file(OutStream& s, UnnamedFile& f) {
  out_flush(s);
  if (s.failed) {
    close_out(s);
    return UnnamedLink::failed;
  }
  const ProcName unnamed(s.fd);
  // Never over anything: whatever came to the name meanwhile (a file, a link, a directory)
  // makes it EEXIST, and the caller decides as for a file that stood there.
  if (::linkat(AT_FDCWD, unnamed.text, AT_FDCWD, f.path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    if (errno == EEXIST) return UnnamedLink::name_taken;
    close_out(s);
    return UnnamedLink::failed;
  }
  // A close that fails (a network file system reporting a lost write) leaves a file that may
  // lack bytes: its name, made a moment ago, goes again.
  if (!close_out(s)) {
    ::unlink(f.path.c_str());
    return UnnamedLink::failed;
  }
  note_created_file(f.path);
  return UnnamedLink::linked;
}

bool unnamed_to_replacement(OutStream& s, UnnamedFile& f, Replacement& r, const ExtractTarget& target) {
  if (!aim_replacement(r, target)) return false;
  // Locked before it has a name, so that another zul's sweep of stale temporary files never
  // takes it.
  int locked;
  do locked = ::flock(s.fd, LOCK_EX);
  while (locked != 0 && errno == EINTR);
  const std::string dir = split_path(f.path).directory;
  const ProcName unnamed(s.fd);
  // A taken name is tried again with the next; 100 taken names in a row mean something else
  // is wrong.
  for (int attempt = 0; attempt < 100; ++attempt) {
    r.temp_path = dir + hidden_name(REPLACEMENT_PREFIX);
    int linked;
    {
      StopSignalsHeld held;  // registered before a stop can leave it behind
      linked = ::linkat(AT_FDCWD, unnamed.text, AT_FDCWD, r.temp_path.c_str(), AT_SYMLINK_FOLLOW);
      if (linked == 0) r.slot = track_unfinished(r.temp_path);
    }
    if (linked == 0) return true;
    if (errno != EEXIST) break;
  }
  r = Replacement{};
  return false;
}

void drop_unnamed_file(OutStream& s, UnnamedFile& f) {
  close_out(s);
  f = UnnamedFile{};
}
