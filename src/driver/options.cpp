/*
 * Holds the run's settings and derives the archive's working names: "DATA" gives "DATA.ZUL",
 * "DATA.$$$" and "DATA.BAK".
 */
#include "driver/options.h"

#include "driver/names.h"

Options options;
ArchivePaths archive_paths;
bool temp_dir_set = false;
std::string temp_dir;

void set_archive_paths(const char* archive_word) {
  archive_paths.archive_path = merge_name(archive_word, ".ZUL");
  archive_paths.new_archive_path = merge_name(".$$$", archive_paths.archive_path);
  archive_paths.backup_path = merge_name(".BAK", archive_paths.archive_path);
}
