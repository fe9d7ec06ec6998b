// Add (A), move (M), update (U) and freshen (F): the files the patterns find are sorted by
// stored name and merged into the old archive's entries, each packed by pack_file.
#include <algorithm>
#include <cerrno>
#include <ctime>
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
  int64_t found_size = 0;   // the length and modification time the search found
  int64_t found_mtime = 0;
  // Update and freshen: the stamp of found_mtime, which chooses the file before it is opened.
  uint16_t found_date = 0;
  uint16_t found_time = 0;
  int found_stamp_error = 0;
  bool ahead = false;       // handed to the workers to open and pack ahead of the merge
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
    // Up to the last separator, `\` or `/` (or a drive prefix alone), as find_files reads it.
    const std::string prefix = split_path(typed[i], PathStyle::TYPED).directory;
    const std::string shown_prefix = split_path(patterns[i], PathStyle::TYPED).directory;
    for (const FoundFile& f : found) {
      AddItem item;
      item.path = prefix + f.host_name;
      item.shown = shown_prefix + f.host_name;
      item.stored_name = f.short_name;
      item.device = f.device;
      item.inode = f.inode;
      item.found_size = f.size;
      item.found_mtime = f.mtime;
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

// The packed stamp of a modification time the search found: as read_file_stamp gives it for
// the open file (1980-01-01 00:00:00 and the error number when it cannot be formed).
int stamp_of(int64_t mtime, uint16_t& date, uint16_t& time) {
  errno = 0;
  if (stamp_from_time(static_cast<time_t>(mtime), date, time)) return 0;
  const int err = errno;
  date = 0 << 9 | 1 << 5 | 1;
  time = 0;
  return err != 0 ? err : EINVAL;
}

// Where the merge stands for one name: the old entries that sort before it are copied, and
// the old archive is read up to the first entry at or past it.
struct OldPlace {
  bool walked = false;
  bool found = false;  // that entry has the name: old_in stands at its body
  EntryHeader old;
  int64_t mark = 0;    // where that entry (or the end marker) begins
};

void walk_to(Rewrite& rw, const char* name, OldPlace& p) {
  p.walked = true;
  if (!rw.old_found) return;
  for (;;) {
    p.mark = in_tell(rw.old.in);
    if (!next_entry(rw.old, p.old)) break;
    const int order = compare_names(p.old.name, name);
    if (order == 0) p.found = true;
    if (order >= 0) break;
    copy_old_entry(rw, p.old);
  }
  if (!p.found) in_seek(rw.old.in, p.mark);
}

// Whether the merge takes a file of this stamp at this place: add and move always; update a
// file without an entry or newer than it; freshen only a file newer than its entry.
bool takes(const OldPlace& p, uint16_t date, uint16_t time, AddMode mode) {
  if (mode != AddMode::UPDATE && mode != AddMode::FRESHEN) return true;
  if (!p.found) return mode == AddMode::UPDATE;
  return newer(date, time, p.old);
}

// A file left out after the walk: the entry the walk stopped at is read again later (an old
// entry of the name stays).
void leave_out(Rewrite& rw, const OldPlace& p) {
  if (p.walked && p.found) in_seek(rw.old.in, p.mark);
}

bool is_new_archive(const Rewrite& rw, uint64_t device, uint64_t inode) {
  return rw.new_identity_known && device == rw.new_device && inode == rw.new_inode;
}

// What add_file holds of one file, let go on one path however it returns: the file is
// closed once it is open, and unless the merge took its place, the entry the walk stopped
// at is read again later (leave_out).
struct HeldFile {
  Rewrite& rw;
  const OldPlace& place;
  InStream* file = nullptr;  // set once the file is opened (or a worker's open is taken)
  bool merged = false;       // released: the file is packed into the merge, or failed there
  HeldFile(Rewrite& r, const OldPlace& p) : rw(r), place(p) {}
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  ~HeldFile() {
    if (file) close_in(*file);
    if (!merged) leave_out(rw, place);
  }
};

// Update and freshen, before anything opens the file: whether the stamp the search found
// takes it. Never the new archive, nor a file too large.
bool search_takes(Rewrite& rw, const AddItem& item, const char* name, OldPlace& place,
                  AddMode mode) {
  if (is_new_archive(rw, item.device, item.inode)) return false;
  if (item.found_size > MAX_FILE_SIZE) {
    warning("File too large: %s\n", item.shown.c_str());
    record_failure();
    return false;
  }
  if (item.found_stamp_error != 0) say_get_stamp_failed(item.found_stamp_error);
  walk_to(rw, name, place);
  return takes(place, item.found_date, item.found_time, mode);
}

// Opens the file, or takes the open a worker made; false (warned) when it cannot be read.
bool open_item(AddItem& item, const AheadFile* ahead, InStream& file) {
  bool opened;
  if (ahead) {
    opened = ahead->opened;
    item.host_path = ahead->host_path;
    item.device = ahead->device;
    item.inode = ahead->inode;
  } else {
    opened = open_read_named(file, item.path, item.host_path) &&
             in_identity(file, item.device, item.inode);
  }
  if (!opened) {
    warning("Cannot read file: %s\n", item.shown.c_str());
    record_failure();
  }
  return opened;
}

// The stamp of an open file, and the size of one not packed ahead; false when the file is
// not taken: the new archive itself, listed under a name the archive's names do not reach
// (the stale one the rewrite replaced, beside a linked archive's target), or too large
// (warned). A worker that packed the file looked at it so already, and closed it.
bool stamp_item(const Rewrite& rw, const AddItem& item, const AheadFile* ahead, InStream& file,
                EntryHeader& h, int64_t& size, int& stamp_error) {
  if (ahead && ahead->packed) {
    h.date = ahead->date;
    h.time = ahead->time;
    stamp_error = ahead->stamp_error;
    return true;
  }
  if (is_new_archive(rw, item.device, item.inode)) return false;
  size = in_size_at_open(file);
  if (size > MAX_FILE_SIZE) {
    warning("File too large: %s\n", item.shown.c_str());
    record_failure();
    return false;
  }
  stamp_error = read_file_stamp(file, h.date, h.time);
  return true;
}

// Notes the file and packs it into the new archive; true when its entry is there. A file
// that kept changing is left out (M then keeps it). A small file is packed in memory and
// written in one go, whoever packs it; a large one straight into the archive.
bool pack_item(Packer& packer, Rewrite& rw, const PackSettings& settings, AheadFile* ahead,
               InStream& file, int64_t size, EntryHeader& h, bool replacing, AddItem& item) {
  const std::string shown_name = printable_name(h.name);
  if (replacing)
    note("Updating file: %-12s  ", shown_name.c_str());
  else
    note("Adding file:   %-12s  ", shown_name.c_str());
  if (ahead && ahead->packed) {
    item.read = ahead->result.facts;
    return write_new_entry_ahead(*ahead, rw, h, item.shown.c_str());
  }
  if (size <= AHEAD_FILE_BOUND) {
    AheadFile here;
    here.file = file;
    file = InStream{};  // `here` holds the stream now
    pack_in_memory(packer, settings, here);
    item.read = here.result.facts;
    const bool packed = write_new_entry_ahead(here, rw, h, item.shown.c_str());
    close_in(here.file);
    return packed;
  }
  return pack_new_entry(packer, file, rw, h, settings, item.shown.c_str(), &item.read);
}

// Merges one file into the new archive; true when it was written there. Notes where, and
// which file, it read.
// `ahead`: the workers, when the item was handed to them (they opened, and may have packed,
// the file already).
// Update and freshen choose the file by the stamp the search found before anything opens it,
// so that a file they do not take is never opened; the file they take is held to the stamp
// it has when it is read, as one that was never chosen ahead would be.
bool add_file(Packer& packer, Rewrite& rw, const PackSettings& settings, PackAhead* ahead,
              AddItem& item, AddMode mode) {
  const bool only_newer = mode == AddMode::FRESHEN || mode == AddMode::UPDATE;
  AheadFile* done_ahead = item.ahead ? &take_ahead(*ahead) : nullptr;
  EntryHeader h;
  std::strncpy(h.name, item.stored_name.c_str(), NAME_FIELD_SIZE - 1);
  OldPlace place;
  HeldFile held(rw, place);
  if (only_newer && !search_takes(rw, item, h.name, place, mode)) return false;
  if (done_ahead && done_ahead->left_to_merge) done_ahead = nullptr;  // opened here, below
  InStream own;
  InStream& file = done_ahead ? done_ahead->file : own;
  held.file = &file;
  if (!open_item(item, done_ahead, file)) return false;
  int64_t size = 0;  // of a file not packed ahead
  int stamp_error = 0;
  if (!stamp_item(rw, item, done_ahead, file, h, size, stamp_error)) return false;
  if (only_newer) {
    // Changed since the search: its stamp now decides, as it would have from the start.
    if (stamp_error != 0 && item.found_stamp_error == 0) say_get_stamp_failed(stamp_error);
    if (!takes(place, h.date, h.time, mode)) return false;
  } else {
    if (stamp_error != 0) say_get_stamp_failed(stamp_error);
    walk_to(rw, h.name, place);
  }
  // An old entry of the name, replaced only once the file is in: a file left out keeps it.
  held.merged = true;
  const bool replacing = place.found;
  const bool packed = pack_item(packer, rw, settings, done_ahead, file, size, h, replacing, item);
  if (replacing) {
    if (packed)
      in_skip(rw.old.in, body_length(place.old));
    else
      copy_old_entry(rw, place.old);  // in its place among the names: the new one is not there
  }
  if (packed) rw.changed = true;
  return packed;
}

// Which files the workers open and pack ahead of the merge: those small enough to be packed
// in memory, not the new archive, and, for update and freshen, those the old entries' stamps
// say will be taken. The rest are opened, if at all, by the merge itself. The list and the
// stamps are both in name order: one walk over each.
std::vector<AheadRequest> choose_ahead(std::vector<AddItem>& list, const std::vector<OldStamp>& old,
                                       const Rewrite& rw, AddMode mode) {
  const bool only_newer = mode == AddMode::FRESHEN || mode == AddMode::UPDATE;
  std::vector<AheadRequest> requests;
  size_t k = 0;
  for (AddItem& item : list) {
    item.ahead = item.found_size <= AHEAD_FILE_BOUND && !is_new_archive(rw, item.device, item.inode);
    if (item.ahead && only_newer) {
      const char* name = item.stored_name.c_str();
      while (k < old.size() && compare_names(old[k].name, name) < 0) ++k;
      if (k == old.size() || compare_names(old[k].name, name) != 0)
        item.ahead = mode == AddMode::UPDATE;
      else
        item.ahead = (static_cast<uint32_t>(item.found_date) << 16 | item.found_time) > old[k].stamp;
    }
    if (item.ahead) requests.push_back({item.path, item.found_size});
  }
  return requests;
}

}  // namespace

void add_files(int count, char** patterns, char** typed, AddMode mode) {
  const bool only_newer = mode == AddMode::UPDATE || mode == AddMode::FRESHEN;
  // With more threads than one, workers open and pack files ahead; the merge below takes
  // their results in list order and writes exactly what it would have written itself. For
  // update and freshen one of them reads the old entries' stamps while the list is built.
  PackAhead ahead;
  std::vector<OldStamp> old_stamps;
  Done stamps_read;
  const bool parallel = options.threads > 1;
  if (parallel) {
    start_pack_ahead(ahead, options.threads);
    if (only_newer && !options.archive_to_stdout)
      submit(ahead.pool, [&old_stamps, &stamps_read] {
        read_old_stamps(options.paths.archive_file, old_stamps);
        mark_done(stamps_read);
      });
    else
      mark_done(stamps_read);
  }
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
  const auto packer = make_packer();
  if (only_newer)
    for (AddItem& item : list)
      item.found_stamp_error = stamp_of(item.found_mtime, item.found_date, item.found_time);
  if (parallel) {
    wait_done(stamps_read);
    pack_files_ahead(ahead, choose_ahead(list, old_stamps, rw, mode), settings, rw);
    // A large file the merge packs itself takes the same threads for its pieces.
    settings.workers = &ahead.pool;
  }
  for (AddItem& item : list) item.added = add_file(*packer, rw, settings, &ahead, item, mode);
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
