#include "commands/pack_ahead.h"

#include <algorithm>
#include <cstring>

#include "base/names.h"
#include "host/names.h"
#include "host/stamp.h"

namespace {

void keep_note(void* context, NoteKind kind, const char* text) {
  static_cast<AheadFile*>(context)->notes.push_back({kind, text});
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
    if (!is_new_archive && size <= AHEAD_FILE_BOUND && reserve_bytes(a, size)) {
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
  f.ready.store(true, std::memory_order_release);
}

// Hands over the next files up to the window's end, a batch per job: the worker opens and
// packs them in list order and marks each done as it finishes it, so that the merge can take
// the first while the rest are packed.
void fill(PackAhead& a) {
  const size_t window = AHEAD_FILES_PER_THREAD * static_cast<size_t>(a.threads);
  const size_t end = std::min(a.requests.size(), a.taken + window);
  // The window moves one file a take: it is filled again once a whole batch fits (or the
  // list's end is in reach), not a file at a time. It stays far ahead of the merge all the
  // while: the window holds many batches.
  if (end < a.requests.size() && end - a.submitted < AHEAD_BATCH_FILES) return;
  while (a.submitted < end) {
    const size_t first = a.submitted;
    int64_t bytes = 0;
    auto batch = std::make_shared<AheadBatch>();
    while (a.submitted < end && a.submitted - first < AHEAD_BATCH_FILES &&
           bytes < AHEAD_BATCH_BYTES) {
      bytes += a.requests[a.submitted].size;
      a.files[a.submitted] = std::make_unique<AheadFile>();
      a.files[a.submitted++]->batch = batch;
    }
    const size_t last = a.submitted;
    // Each record stays in place until the merge has taken it, after it is ready; the batch
    // stays while this job holds it.
    submit(a.pool, [&a, first, last, batch] {
      for (size_t k = first; k < last; ++k) open_and_pack(a, a.requests[k], *a.files[k]);
      mark_done(batch->done);
    });
  }
}

}  // namespace

void read_old_stamps(const std::string& archive_name, std::vector<OldStamp>& stamps) {
  ArchiveReader r;
  if (!open_read(r.in, archive_name)) return;
  EntryHeader h;
  int64_t skipped = 0;
  while (read_header(r, h, skipped) == HeaderStatus::ENTRY && skipped < 0) {
    if (!stamps.empty() && compare_names(stamps.back().name, h.name) > 0) break;
    OldStamp s;
    std::memcpy(s.name, h.name, sizeof s.name);
    s.stamp = static_cast<uint32_t>(h.date) << 16 | h.time;
    stamps.push_back(s);
    in_skip(r.in, body_length(h));
  }
  close_in(r.in);
}

void pack_in_memory(Packer& packer, const PackSettings& settings, AheadFile& f) {
  PackSettings s = settings;
  s.show_progress = {};  // the notes are printed later, all at once
  s.notes.emit = keep_note;
  s.notes.context = &f;
  f.status = pack_to_memory(packer, f.file, f.body, f.result, s);
  f.packed = true;
}

void start_pack_ahead(PackAhead& a, int threads) {
  a.threads = threads;
  start_workers(a.pool, threads);
}

void pack_files_ahead(PackAhead& a, std::vector<AheadRequest> requests,
                      const PackSettings& settings, const Rewrite& rw) {
  a.settings = settings;
  a.settings.threads = 1;  // the workers pack files side by side already
  a.settings.workers = nullptr;
  a.requests = std::move(requests);
  a.files.resize(a.requests.size());
  a.new_identity_known = rw.new_identity_known;
  a.new_device = rw.new_device;
  a.new_inode = rw.new_inode;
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
  if (!f.ready.load(std::memory_order_acquire)) wait_done(f.batch->done);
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
