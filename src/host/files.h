// Directory search and whole-file operations: find, identify, rename, replace, delete.
//
// Names are old-style names, resolved as host/names.h describes (`\` or `/`, drive prefix,
// exact, then ignoring case, then by short name). Results are plain: true/false or 0/-1.
//
//   std::vector<FoundFile> found;
//   if (find_files("SUB\\F*.C", found))
//     for (const FoundFile& f : found) open("SUB\\" + f.host_name), store f.short_name ...
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/stream.h"

struct FoundFile {
  std::string host_name;   // the name in its directory, to open (no directory part)
  std::string short_name;  // its 8.3 short name, to store in an archive
  uint64_t device = 0;     // identity of the file (of a link's target)
  uint64_t inode = 0;
  // The file as the search found it (links followed): the length and the modification time
  // in seconds since the epoch, so that a caller can choose files without opening them.
  int64_t size = 0;
  int64_t mtime = 0;
};

// Lists the regular files (links to regular files included, names beginning with "." not)
// of the pattern's directory whose short names match its last component by the old
// 11-character comparison: `*.*` is every file, `*` every file without an extension, `?`
// any character or none. A last component without wildcards that equals a listed file's
// host name selects that file only. Sorted by host name in byte order; false when nothing
// matches.
bool find_files(const std::string& pattern, std::vector<FoundFile>& found);

// True when the 11-character wildcard comparison matches: `pattern` is a last component
// as written (cut to 8.3 here), `short_name` a file's short name.
bool wildcard_match(const std::string& pattern, const std::string& short_name);

// True when both names resolve to one file (same device and inode, links followed).
bool same_file(const std::string& a, const std::string& b);
// The device and inode of the file a name resolves to (links followed), to compare with
// FoundFile's; false when it names nothing.
bool file_identity(const std::string& name, uint64_t& device, uint64_t& inode);

// Follows a host path through symbolic links to the file they end at: `target` is `path`
// itself when it is no link (`was_link` false), else the last link's target, taken
// against the directory of the link that names it. False when the chain ends at nothing
// or does not end.
bool follow_links(const std::string& path, std::string& target, bool& was_link);

// Renames an existing file; fails (-1) when the new name already names something, as on
// the old system. 0 on success.
int rename_file(const std::string& old_name, const std::string& new_name);
// Deletes an existing file (never a directory); 0 on success, -1 on failure.
int delete_file(const std::string& name);
// Deletes the file at `host_path` (a path resolve_existing gave, used as it stands, never
// resolved again) only while it is still the file of that device and inode (links
// followed): a file put there or renamed since is left alone. 0 on success, -1 otherwise.
int delete_same_file(const std::string& host_path, uint64_t device, uint64_t inode);
// Move's delete: removes the file at `host_path` (the path it was read by, used as it
// stands) only while it is the file `read` describes, the same device and inode (links
// followed) with the size, mtime and ctime it had when read. The name is claimed before the
// file is checked: renamed (never over anything) to a private hidden name beside it, where
// no one can swap another file in, then unlinked there, or renamed back when it is not the
// file read. 0 on success; -1 leaves the file, under its name (or, should a new file have
// taken the name meanwhile, under the private one).
int delete_unchanged_file(const std::string& host_path, const FileFacts& read);
// Atomically puts `from` in the place of `to`, which keeps its host name when it exists
// (a user's src.zul stays src.zul); there is no moment without a file under `to`.
int replace_file(const std::string& from, const std::string& to);
// Makes `to` a second name of `from` (a hard link), replacing an old `to`; where the file
// system has no hard links, renames `from` to `to` instead. 0 on success, -1 on failure.
// After a rename `from` no longer resolves: to keep its host name for replace_file, resolve
// it first (resolve_existing) and pass that host path, which resolves exactly.
int link_or_rename(const std::string& from, const std::string& to);

// Writing an extracted file where nothing stands at its name: an unnamed file of the
// target's directory (O_TMPFILE) that gets its name only once it is whole and stamped. A
// stop or a kill part way leaves nothing (the kernel frees a file without a name, so there
// is nothing to register for clean-up), no name ever holds a part of it, and the directory
// takes one entry. Where the file system or the kernel makes no unnamed files, the caller
// writes a replacement (host/stream.h) instead.
//
//   UnnamedFile f;
//   if (create_unnamed_file(out, f, target.path) == UnnamedStart::made) {
//     ...write..., write_file_stamp(out, ...);
//     if (link_unnamed_file(out, f) == UnnamedLink::name_taken) ...decide, then
//       unnamed_to_replacement(out, f, r, examine_target(f.path)) and install_replacement,
//       or drop_unnamed_file }
struct UnnamedFile {
  std::string path;  // the host path it is linked to
};
enum class UnnamedStart {
  made,         // the stream writes the unnamed file
  unsupported,  // no unnamed files here (the file system, the kernel, no /proc): none will be
  failed,       // this one could not be made (errno)
};
// Opens a new unnamed file in the directory of `host_path`, with the mode a new file gets
// under the umask.
UnnamedStart create_unnamed_file(OutStream& s, UnnamedFile& f, const std::string& host_path);
enum class UnnamedLink {
  linked,      // the file stands under its name, the stream is closed
  name_taken,  // something came to the name meanwhile: the stream stays open, the file whole
  failed,      // a write, the link or the close failed: nothing stands under the name
};
UnnamedLink link_unnamed_file(OutStream& s, UnnamedFile& f);
// After name_taken, when what now stands at the name (`target`, as examine_target gives it)
// is to be written over: gives the unnamed file a locked temporary name beside it, registered
// for clean-up, in the form `r` that install_replacement then renames over the name. The
// same refusals as create_replacement (a directory, a file this user may not write): false,
// and the stream stays open for drop_unnamed_file.
bool unnamed_to_replacement(OutStream& s, UnnamedFile& f, Replacement& r, const ExtractTarget& target);
// Gives the unnamed file up: closes the stream, and the file is gone.
void drop_unnamed_file(OutStream& s, UnnamedFile& f);
