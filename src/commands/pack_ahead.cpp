#include "commands/pack_ahead.h"

#include <cstring>

#include "host/names.h"
#include "host/stamp.h"

namespace {

void keep_note(void* context, NoteKind kind, const char* text) {
  static_cast<AheadFile*>(context)->notes.push_back({kind, text});
}

// Whether the merge may want the file: update and freshen take only a file newer than its
// entry, freshen only a file that has one.
bool may_be_taken(const PackAhead& a, const AheadRequest& r, uint16_t date, uint16_t time) {
  if (!a.only_newer) return true;
  auto it = a.old_stamps.find(r.stored_name);
  if (it == a.old_stamps.end()) return !a.freshen;
  return (static_cast<uint32_t>(date) << 16 | time) > it->second;
}

// Room for a body of up to `size` bytes among those held (a body is never larger than its
// file: stored wins every tie). A file that finds none is left to the main thread, which
// packs it when it gets there: nobody waits for room, so nothing can wait forever.
bool reserve_bytes(PackAhead& a, int64_t size) {
  if (a.bytes_held.fetch_add(size) + size <= AHEAD_BYTES) return true;
  a.bytes_held.fetch_sub(size);
  return false;
}

// A worker's job: open the file as add_file would, and pack it when it is small enough.
void open_and_pack(PackAhead& a, const AheadRequest& r, AheadFile& f) {
  if (open_read_named(f.file, r.path, f.host_path) &&
      in_identity(f.file, f.device, f.inode)) {
    f.opened = true;
    uint16_t& date = f.date;
    uint16_t& time = f.time;
    f.stamp_error = read_file_stamp(f.file, date, time);  // said by the merge, in its place
    const bool is_new_archive =
        a.new_identity_known && a.new_device == f.device && a.new_inode == f.inode;
    const int64_t size = in_size_at_open(f.file);
    if (!is_new_archive && size <= AHEAD_FILE_BOUND && may_be_taken(a, r, date, time) &&
        reserve_bytes(a, size)) {
      f.reserved = size;
      std::unique_ptr<Packer> packer = take_packer(a.packers);
      pack_in_memory(*packer, a.settings, f);
      give_spare(a.packers, std::move(packer));
    } else {
      // The merge opens it again when it gets there, as one thread would: no descriptor is
      // held for the files ahead, however many the window holds.
      f.opened = false;
      f.left_to_merge = true;
    }
  }
  // Closed here, so that its buffer stays with this thread for the next file.
  close_in(f.file);
  mark_done(f.done);
}

void fill(PackAhead& a) {
  const size_t window = AHEAD_FILES_PER_THREAD * static_cast<size_t>(a.threads);
  while (a.submitted < a.requests.size() && a.submitted < a.taken + window) {
    const size_t k = a.submitted++;
    a.files[k] = std::make_unique<AheadFile>();
    AheadFile* f = a.files[k].get();
    const AheadRequest* r = &a.requests[k];
    submit(a.pool, [&a, r, f] { open_and_pack(a, *r, *f); });
  }
}

// The old entries' stamps, read from a reader of its own: no messages, and the walk stops at
// the first damage (the guess is then only less complete).
void read_old_stamps(PackAhead& a, const Rewrite& rw) {
  if (!rw.old_found) return;
  ArchiveReader r;
  if (!open_read(r.in, rw.paths.target)) return;
  EntryHeader h;
  int64_t skipped = 0;
  while (read_header(r, h, skipped) == HeaderStatus::ENTRY && skipped < 0) {
    a.old_stamps.emplace(h.name, static_cast<uint32_t>(h.date) << 16 | h.time);
    in_skip(r.in, body_length(h));
  }
  close_in(r.in);
}

}  // namespace

void pack_in_memory(Packer& packer, const PackSettings& settings, AheadFile& f) {
  PackSettings s = settings;
  s.show_progress = {};  // the notes are printed later, all at once
  s.notes.emit = keep_note;
  s.notes.context = &f;
  f.status = pack_to_memory(packer, f.file, f.body, f.result, s);
  f.packed = true;
}

void start_pack_ahead(PackAhead& a, int threads, std::vector<AheadRequest> requests,
                      const PackSettings& settings, const Rewrite& rw, bool only_newer,
                      bool freshen) {
  a.threads = threads;
  a.settings = settings;
  a.settings.threads = 1;  // the workers pack files side by side already
  a.settings.workers = nullptr;
  a.requests = std::move(requests);
  a.files.resize(a.requests.size());
  a.only_newer = only_newer;
  a.freshen = freshen;
  a.new_identity_known = rw.new_identity_known;
  a.new_device = rw.new_device;
  a.new_inode = rw.new_inode;
  if (only_newer) read_old_stamps(a, rw);
  start_workers(a.pool, threads);
  fill(a);
}

AheadFile& take_ahead(PackAhead& a) {
  if (a.taken > 0) {
    std::unique_ptr<AheadFile>& done = a.files[a.taken - 1];
    a.bytes_held.fetch_sub(done->reserved);
    close_in(done->file);
    done.reset();
  }
  AheadFile& f = *a.files[a.taken];  // submitted: the window always reaches past `taken`
  wait_done(f.done);
  ++a.taken;
  fill(a);
  return f;
}

PackStatus write_packed_ahead(AheadFile& f, ArchiveWriter& w, EntryHeader& h,
                              void (*print)(NoteKind, const char*)) {
  // The header is known before anything goes out: it is written first, in its final form. The
  // body goes out after the last BODY mark (the attempt that was kept), before the notes
  // that follow it, as pack_entry writes it.
  size_t body_at = f.notes.size();
  for (size_t k = 0; k < f.notes.size(); ++k)
    if (f.notes[k].kind == NoteKind::BODY) body_at = k;
  if (f.status == PackStatus::PACKED) {
    apply_pack_result(h, f.result);
    write_header(h, w);
  }
  for (size_t k = 0; k < f.notes.size(); ++k) {
    if (k == body_at && f.status == PackStatus::PACKED) write_block(w.out, f.body.data(), f.body.size());
    print(f.notes[k].kind, f.notes[k].text.c_str());
  }
  std::vector<uint8_t>().swap(f.body);
  return f.status;
}

void stop_pack_ahead(PackAhead& a) {
  stop_workers(a.pool);
  for (std::unique_ptr<AheadFile>& f : a.files)
    if (f) close_in(f->file);
}
