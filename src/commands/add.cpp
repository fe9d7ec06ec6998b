// Add (A), move (M), update (U) and freshen (F): the files the patterns find are sorted by
// stored name and merged into the old archive's entries, each packed by pack_file.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "archive/rewrite.h"
#include "archive/pack.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/pack_ahead.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "host/files.h"
#include "host/names.h"
#include "host/stamp.h"

namespace {

struct AddItem {
  std::string path;         // the name the file is opened by: typed pattern's prefix + host name
  std::string shown;        // the name messages show: upper-cased pattern's prefix + host name
  std::string stored_name;  // the short name: the entry's name
  uint64_t device = 0;      // the file's identity: as found, then as read
  uint64_t inode = 0;
  std::string host_path;    // where the file was read (move deletes exactly that file)
  FileFacts read;           // the file as its bytes were read (move deletes it only so)
  bool added = false;       // the file went into the new archive (move deletes only these)
};

bool name_less(const AddItem& a, const AddItem& b) {
  return compare_names(a.stored_name.c_str(), b.stored_name.c_str()) < 0;
}

// The exchange sort: the order of equal names it leaves is the one the duplicate report
// names. Quadratic, so it only runs when that report is due.
void exchange_sort(std::vector<AddItem>& list) {
  for (size_t i = 0; i + 1 < list.size(); ++i)
    for (size_t j = i + 1; j < list.size(); ++j)
      if (compare_names(list[i].stored_name.c_str(), list[j].stored_name.c_str()) > 0)
        std::swap(list[i], list[j]);
}

std::string directory_prefix(const std::string& pattern) {
  size_t cut = pattern.rfind('\\');
  if (cut == std::string::npos) cut = pattern.rfind('/');
  if (cut == std::string::npos) cut = pattern.rfind(':');
  return cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1);
}

std::vector<AddItem> build_list(int count, char** patterns, char** typed) {
  static char all[] = "*.*";
  char* none[] = {all};
  if (count == 0) {
    count = 1;
    patterns = none;
    typed = none;
  }
  std::vector<AddItem> list;
  for (int i = 0; i < count; ++i) {
    std::vector<FoundFile> found;
    if (!find_files(typed[i], found)) {
      warning("No files match: %s\n", patterns[i]);
      record_failure();
      continue;
    }
    std::string prefix = directory_prefix(typed[i]);
    std::string shown_prefix = directory_prefix(patterns[i]);
    for (const FoundFile& f : found) {
      AddItem item;
      item.path = prefix + f.host_name;
      item.shown = shown_prefix + f.host_name;
      item.stored_name = f.short_name;
      item.device = f.device;
      item.inode = f.inode;
      list.push_back(std::move(item));
    }
  }
  return list;
}

// The archive's own files never go into it: by equal name, or by identity.
struct ArchiveIdentity {
  bool known[3] = {};
  uint64_t device[3] = {};
  uint64_t inode[3] = {};
};

bool is_archive_file(const AddItem& item, const ArchiveIdentity& id) {
  const ArchivePaths& p = options.paths;
  if (item.shown == p.archive_path || item.shown == p.new_archive_path || item.shown == p.backup_path)
    return true;
  for (int k = 0; k < 3; ++k)
    if (id.known[k] && id.device[k] == item.device && id.inode[k] == item.inode) return true;
  return false;
}

// One file reached through two patterns: the same stored name and the same file. (Paths
// are no test: "SUB/*.C" and "sub/F*.C" reach one file, "Data/F.C" and "data/F.C" two.)
bool same_item(const AddItem& a, const AddItem& b) {
  return a.stored_name == b.stored_name && a.device == b.device && a.inode == b.inode;
}

// Drops the archive's own files, then every item that is the next one's file. The
// archive's files go first so that they cannot keep two items of one file apart.
void drop_items(std::vector<AddItem>& list, const ArchiveIdentity& id) {
  std::vector<AddItem> kept;
  kept.reserve(list.size());
  for (AddItem& item : list)
    if (!is_archive_file(item, id)) kept.push_back(std::move(item));
  list.clear();
  for (size_t i = 0; i < kept.size(); ++i)
    if (i + 1 == kept.size() || !same_item(kept[i], kept[i + 1])) list.push_back(std::move(kept[i]));
}

bool same_name(const AddItem& a, const AddItem& b) { return a.stored_name == b.stored_name; }

// Sorts the list by stored name and drops what must not be added. Any sort gives the same
// list unless two different files share a stored name, which is refused: only then is the
// exchange sort run, to name the paths in the order it leaves them. Every clashing pair of
// neighbours is named (three files of one name give two pairs), so that one run shows all
// there is to rename; the last pair is the fatal message itself.
void prepare_list(std::vector<AddItem>& list) {
  ArchiveIdentity id;
  const std::string* names[3] = {&options.paths.archive_file, &options.paths.new_archive_file,
                                 &options.paths.backup_file};
  for (int k = 0; k < 3; ++k) id.known[k] = file_identity(*names[k], id.device[k], id.inode[k]);
  std::vector<AddItem> original = list;
  std::sort(list.begin(), list.end(), name_less);
  drop_items(list, id);
  if (list.empty()) fatal("I have no work to do!");
  if (std::adjacent_find(list.begin(), list.end(), same_name) == list.end()) return;
  list = std::move(original);
  exchange_sort(list);
  drop_items(list, id);
  auto dup = std::adjacent_find(list.begin(), list.end(), same_name);
  if (dup == list.end()) return;
  for (;;) {
    auto next = std::adjacent_find(dup + 1, list.end(), same_name);
    if (next == list.end())
      fatal("Duplicate filenames:\n  %s\n  %s", dup->shown.c_str(), (dup + 1)->shown.c_str());
    report_error("Duplicate filenames:\n  %s\n  %s\n", dup->shown.c_str(), (dup + 1)->shown.c_str());
    dup = next;
  }
}

bool newer(uint16_t date, uint16_t time, const EntryHeader& e) {
  return date > e.date || (date == e.date && time > e.time);
}

// Merges one file into the new archive; true when it was written there. Notes where, and
// which file, it read.
// `ahead`: the workers that opened, and may have packed, the file already (null: one thread).
bool add_file(Packer& packer, Rewrite& rw, const PackSettings& settings, PackAhead* ahead,
              AddItem& item, AddMode mode) {
  const bool freshen = mode == AddMode::FRESHEN;
  const bool only_newer = freshen || mode == AddMode::UPDATE;
  AheadFile* done_ahead = ahead ? &take_ahead(*ahead) : nullptr;
  if (done_ahead && done_ahead->left_to_merge) done_ahead = nullptr;  // opened here, below
  InStream own;
  InStream& file = done_ahead ? done_ahead->file : own;
  bool opened;
  if (done_ahead) {
    opened = done_ahead->opened;
    item.host_path = done_ahead->host_path;
    item.device = done_ahead->device;
    item.inode = done_ahead->inode;
  } else {
    opened = open_read_named(file, item.path, item.host_path) &&
             in_identity(file, item.device, item.inode);
  }
  if (!opened) {
    close_in(file);
    warning("Cannot read file: %s\n", item.shown.c_str());
    record_failure();
    return false;
  }
  EntryHeader h;
  int64_t size = 0;  // of a file not packed ahead
  if (done_ahead && done_ahead->packed) {
    // A worker packed it: it looked at the file as below (it is not the new archive, and
    // small), and closed it.
    h.date = done_ahead->date;
    h.time = done_ahead->time;
    if (done_ahead->stamp_error != 0) say_get_stamp_failed(done_ahead->stamp_error);
  } else {
    // The new archive itself, listed under a name the archive's names do not reach (the
    // stale one the rewrite replaced, beside a linked archive's target).
    if (rw.new_identity_known && item.device == rw.new_device && item.inode == rw.new_inode) {
      close_in(file);
      return false;
    }
    size = in_size_at_open(file);
    if (size > MAX_FILE_SIZE) {
      warning("File too large: %s\n", item.shown.c_str());
      record_failure();
      close_in(file);
      return false;
    }
    if (const int err = read_file_stamp(file, h.date, h.time); err != 0) say_get_stamp_failed(err);
  }
  std::strncpy(h.name, item.stored_name.c_str(), NAME_FIELD_SIZE - 1);
  const char* name = h.name;
  const std::string shown_name = printable_name(name);
  // An old entry of the name, replaced only once the file is in: a file left out keeps it.
  bool replacing = false;
  EntryHeader old;
  if (rw.old_found) {
    InStream& old_in = rw.old.in;
    bool found = false;
    int64_t mark = 0;
    for (;;) {
      mark = in_tell(old_in);
      if (!next_entry(rw.old, old)) break;
      if (compare_names(old.name, name) == 0) {
        found = true;
        if (only_newer && !newer(h.date, h.time, old)) {
          in_seek(old_in, mark);
          close_in(file);
          return false;
        }
      }
      if (compare_names(old.name, name) >= 0) break;
      copy_old_entry(rw, old);
    }
    if (found) {
      note("Updating file: %-12s  ", shown_name.c_str());
      replacing = true;  // old_in stands at its body
    } else if (freshen) {
      in_seek(old_in, mark);
      close_in(file);
      return false;
    } else {
      note("Adding file:   %-12s  ", shown_name.c_str());
      in_seek(old_in, mark);
    }
  } else {
    if (freshen) {
      close_in(file);
      return false;
    }
    note("Adding file:   %-12s  ", shown_name.c_str());
  }
  // A file that kept changing is left out; M then keeps it.
  // A small file is packed in memory and written in one go, whoever packs it; a large one
  // straight into the archive.
  bool packed;
  if (done_ahead && done_ahead->packed) {
    item.read = done_ahead->result.facts;
    packed = write_new_entry_ahead(*done_ahead, rw, h, item.shown.c_str());
  } else if (size <= AHEAD_FILE_BOUND) {
    AheadFile here;
    here.file = file;
    file = InStream{};  // `here` holds the stream now
    pack_in_memory(packer, settings, here);
    item.read = here.result.facts;
    packed = write_new_entry_ahead(here, rw, h, item.shown.c_str());
    close_in(here.file);
  } else {
    packed = pack_new_entry(packer, file, rw, h, settings, item.shown.c_str(), &item.read);
  }
  close_in(file);
  if (replacing) {
    if (packed)
      in_skip(rw.old.in, body_length(old));
    else
      copy_old_entry(rw, old);  // in its place among the names: the new one is not there
  }
  if (packed) rw.changed = true;
  return packed;
}

}  // namespace

void add_files(int count, char** patterns, char** typed, AddMode mode) {
  std::vector<AddItem> list;
  try {
    list = build_list(count, patterns, typed);
    prepare_list(list);
  } catch (const std::bad_alloc&) {
    say("ALLOC");
    end_program(EXIT_NO_MEMORY);
  }

  Rewrite rw;
  begin_rewrite(rw, mode != AddMode::FRESHEN);
  PackSettings settings = pack_settings(rw);
  const auto packer = std::make_unique<Packer>();
  // With more threads than one, workers open and pack the files ahead; the merge below takes
  // their results in list order and writes exactly what it would have written itself.
  PackAhead ahead;
  const bool parallel = options.threads > 1 && list.size() > 1;
  if (parallel) {
    std::vector<AheadRequest> requests;
    requests.reserve(list.size());
    for (const AddItem& item : list) requests.push_back({item.path, item.stored_name});
    start_pack_ahead(ahead, options.threads, std::move(requests), settings, rw,
                     mode == AddMode::UPDATE || mode == AddMode::FRESHEN, mode == AddMode::FRESHEN);
    // A large file the merge packs itself takes the same threads for its pieces.
    settings.workers = &ahead.pool;
  }
  for (AddItem& item : list)
    item.added = add_file(*packer, rw, settings, parallel ? &ahead : nullptr, item, mode);
  stop_pack_ahead(ahead);
  copy_rest_and_install(rw);
  // Move deletes exactly the file it read, as it read it: a file put under that name since,
  // the file renamed since, or written to since, stays.
  if (mode == AddMode::MOVE)
    for (const AddItem& item : list)
      if (item.added && delete_unchanged_file(item.host_path, item.read) != 0) {
        // The file is in the archive but also still on disk: copied, not moved.
        warning("Cannot unsave %s\n", item.shown.c_str());
        record_failure();
      }
}
