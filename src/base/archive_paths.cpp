#include "base/archive_paths.h"

#include "base/names.h"

namespace {
// The drive and directory of `typed` (never cut), then the last component of `merged`.
std::string in_typed_directory(const std::string& typed, const std::string& merged) {
  NameParts t = split_name(typed);
  NameParts m = split_name(merged);
  return t.drive + t.directory + m.base + m.extension;
}
}  // namespace

void set_archive_paths(ArchivePaths& p, const char* archive_word, const char* typed_word) {
  p.archive_path = merge_name(archive_word, ".ZUL");
  p.new_archive_path = merge_name(".$$$", p.archive_path);
  p.backup_path = merge_name(".BAK", p.archive_path);
  // The typed word is looked up uncut, so that a long name finds its own file before
  // another that only shares its short name.
  std::string typed = typed_word;
  p.archive_file = split_name(typed).extension.empty() ? typed + ".ZUL" : typed;
  p.created_archive_file = in_typed_directory(typed, p.archive_path);
  p.new_archive_file = in_typed_directory(typed, p.new_archive_path);
  p.backup_file = in_typed_directory(typed, p.backup_path);
}
