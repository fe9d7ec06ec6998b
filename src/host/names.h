// Mapping the old system's names onto POSIX paths.
//
// Old names use `\` (or `/`) separators, an optional drive prefix `X:` and are matched without
// regard to case, or by their 8.3 short form. Each component of a name is resolved in turn:
// the exact name if it exists, else the one entry of the directory that matches it ignoring
// case, else the one whose short name equals the component's short name; among several
// candidates, the first in byte order of their host names.
#pragma once

#include <cstdint>
#include <string>

// A path cut before its last component: `directory` is everything up to and including the
// last separator (empty when there is none), `last` the rest, so that directory + last is the
// path. A host path separates with `/` only; a name as typed (TYPED) with `\` or `/`, after
// an optional drive prefix `X:`, which belongs to the directory ("B:FOO" is "B:" and "FOO").
enum class PathStyle : uint8_t { HOST, TYPED };
struct PathParts {
  std::string directory;
  std::string last;
};
PathParts split_path(const std::string& path, PathStyle style = PathStyle::HOST);
// The directory of a host path as a path of its own: "" when there is none, "/" for a name
// in the root, else the directory part without its final `/`.
std::string directory_of(const std::string& host_path);

// The name as the OS sees it: `\` becomes `/`, a drive prefix names the root ("C:\X" is "/X",
// "B:FOO" is "FOO").
std::string plain_host_path(const std::string& name);

// The 8.3 cut of one name component, case kept: the base up to the first dot cut to 8
// characters, the extension (that dot and what follows) cut to 4.
struct ShortParts {
  std::string base;
  std::string extension;  // empty when the component has no dot
};
ShortParts cut_to_short(const std::string& component);

// The 8.3 short name of a host file name: its 8.3 cut, upper-cased (a to z only).
std::string short_name(const std::string& host_name);

// Resolves a name of an existing file or directory; false when it names nothing.
bool resolve_existing(const std::string& name, std::string& host_path);
// The host path the name is resolved to when it exists as typed: its components as given,
// `\` and a drive read as above ("" for an empty name).
std::string path_as_typed(const std::string& name);

// The host path under which a file of this name is created: its resolved directory part,
// then the existing entry whose name equals the last component exactly or ignoring case,
// else the last component as given. A file that only shares the short name is never it.
std::string resolve_for_create(const std::string& name);

// Where an extracted entry goes: the path resolve_for_create gives (never a file that only
// shares the entry's short name), and what stands there now.
struct ExtractTarget {
  std::string path;           // the host path to write
  bool is_directory = false;  // a directory itself (never replaced)
  bool is_regular = false;    // a regular file itself, not a link; written over, it keeps
  uint32_t mode = 0;          //   its permission bits,
  uint32_t owner = 0;         //   owner
  uint32_t group = 0;         //   and group
  bool is_file = false;       // a file that is not a directory stands there (links followed)
  uint64_t device = 0;        // and its identity, to tell the archive being read
  uint64_t inode = 0;
};
ExtractTarget resolve_for_extract(const std::string& name);
// What stands at exactly this host path (no name resolution), in the same form.
ExtractTarget examine_target(const std::string& host_path);

// True when the name resolves to an existing file that is not a directory.
bool file_exists(const std::string& name);

// Directory listings are kept while zul runs (see names.cpp): the files zul creates, removes
// and renames are applied to them; changing directory or running a program forgets them.
void note_created_file(const std::string& host_path);
void note_removed_file(const std::string& host_path);
void note_renamed_file(const std::string& from_path, const std::string& to_path);
void forget_directory_listings();
