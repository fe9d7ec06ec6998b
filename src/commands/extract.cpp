// Extract (X, E) and print (P): selected entries into files of the current directory, with
// their stamps, or to standard output followed by a form feed. The archive is only read.
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/entry_header.h"
#include "commands/unpack_ahead.h"
#include "commands/unpack_entry.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/read_progress.h"
#include "commands/select.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "run/progress_out.h"
#include "host/ascii.h"
#include "host/clock.h"
#include "host/files.h"
#include "host/leftovers.h"
#include "host/names.h"
#include "host/stamp.h"
#include "host/stream.h"

namespace {

// True when the file at the target is the archive being read (an entry named like the
// archive, extracted in the archive's directory): writing it would destroy the archive.
bool is_archive(const InStream& archive, const ExtractTarget& t) {
  uint64_t device, inode;
  return t.is_file && in_identity(archive, device, inode) && device == t.device &&
         inode == t.inode;
}

// Asks until the answer begins with Y or N; the end of standard input counts as N.
bool may_overwrite(const char* name) {
  ask("WARNING: File %s already exists!", printable_name(name).c_str());
  for (;;) {
    ask("  Overwrite it (y/n)? ");
    char line[100];
    if (!std::fgets(line, sizeof line, stdin)) return false;
    char c = line[0];
    upper_case(&c, 1);
    if (c == 'Y') return true;
    if (c == 'N') return false;
  }
}

// Standard output carries the entry's bytes and its form feed, nothing else: the messages
// of the run go to the error stream. Each entry goes out whole before the next message.
// One run of X, E or P: the archive read, its decoders, and standard output once P uses it.
struct Extraction {
  ArchiveReader archive;
  std::unique_ptr<Unpacker> unpacker = make_unpacker();
  UnpackAhead ahead;  // started with more than one thread
  OutStream standard_out;
  const int64_t started_ns = wall_clock_ns();  // files older than this a killed run left
  bool swept = false;  // the current directory is rid of what killed extractions left
  bool unnamed_files = true;  // new files are made unnamed here (until the first refusal)
  Extraction() { unpacker->threads = options.threads; }
};

// unpack_body, through the read-ahead when it runs; a long one shows its progress below the
// notes.
UnpackStatus unpack_watched(Extraction& x, OutStream* out, const EntryHeader& h) {
  ReadProgress reading;
  watch_reading(reading, x.archive.in, body_length(h), progress_on_own_line());
  const UnpackStatus status = unpack_ahead_body(x.ahead, *x.unpacker, x.archive, out, h);
  end_watching(reading);
  return status;
}

int unpack_selected(Extraction& x, OutStream* out, const EntryHeader& h) {
  return report_unpack(unpack_watched(x, out, h), out, h);
}

void print_entry(Extraction& x, const EntryHeader& h) {
  if (!x.standard_out.open) open_stdout(x.standard_out);
  if (unpack_selected(x, &x.standard_out, h) != 0) record_failure();
  put_byte(x.standard_out, '\f');
  out_flush(x.standard_out);
  end_if_write_failed();
}

void not_created(Extraction& x, const EntryHeader& h) {
  warning("Cannot create %s\n", printable_name(h.name).c_str());
  record_failure();
  in_skip(x.archive.in, body_length(h));
}

void cannot_create(const std::string& shown) {
  warning("Cannot create %s\n", shown.c_str());
  record_failure();
}

// Once a run, before the first temporary file goes there: the temporary files of
// extractions that were killed. Only a file written over (or a file system without unnamed
// files) takes a temporary name. Extraction writes only into the current directory.
void sweep_once(Extraction& x) {
  if (x.swept) return;
  x.swept = true;
  remove_stale_replacements("", x.started_ns);
}

// A new file's name was taken while its entry was written (another program made a file
// there): what stands there now is handled as if it had stood there from the start. It is
// asked about, an entry that failed never replaces it, and a directory, a file this user may
// not write or the archive itself stays; never is it replaced without a word.
void name_taken(Extraction& x, const EntryHeader& h, const std::string& shown, OutStream& out,
                UnnamedFile& file, UnpackStatus status) {
  const ExtractTarget now = examine_target(file.path);
  if (is_archive(x.archive.in, now)) {
    drop_unnamed_file(out, file);
    return cannot_create(shown);
  }
  if (status != UnpackStatus::OK && now.is_file) {
    drop_unnamed_file(out, file);
    warning("%s not extracted.\n", shown.c_str());
    record_failure();
    return;
  }
  if (options.warn && now.is_file && !may_overwrite(h.name)) {
    drop_unnamed_file(out, file);
    say("%s not extracted.\n", shown.c_str());
    return;
  }
  sweep_once(x);
  Replacement r;
  if (!unnamed_to_replacement(out, file, r, now)) {
    drop_unnamed_file(out, file);
    return cannot_create(shown);
  }
  if (!install_replacement(out, r)) cannot_create(shown);
}

void extract_entry(Extraction& x, const EntryHeader& h) {
  const std::string shown = printable_name(h.name);
  note("Extracting file: %s\n", shown.c_str());
  if (!safe_entry_name(h.name)) return not_created(x, h);
  ExtractTarget target = resolve_for_extract(h.name);
  if (is_archive(x.archive.in, target)) return not_created(x, h);
  if (options.warn && target.is_file && !may_overwrite(h.name)) {
    say("%s not extracted.\n", shown.c_str());
    in_skip(x.archive.in, body_length(h));
    return;
  }
  // A new file is written unnamed and named when whole; one written over (anything at its
  // name, a dangling link too) is written beside the name and renamed over it.
  OutStream out;
  UnnamedFile unnamed;
  Replacement file;
  bool is_unnamed = false;
  if (x.unnamed_files && !target.is_file && !target.is_directory && !target.is_regular) {
    const UnnamedStart start = create_unnamed_file(out, unnamed, target.path);
    is_unnamed = start == UnnamedStart::made;
    if (start == UnnamedStart::unsupported) x.unnamed_files = false;
  }
  if (!is_unnamed) {
    sweep_once(x);
    if (!create_replacement(out, file, target)) return not_created(x, h);
  }
  const UnpackStatus status = unpack_watched(x, &out, h);
  // An entry that failed never replaces a file that stands at its name: the damaged bytes
  // go, the file stays whole. Where none stood, a checksum failure leaves what was unpacked
  // (for a rescue); an archive that could not be read leaves nothing and ends the run.
  if (status == UnpackStatus::READ_FAILED || (status != UnpackStatus::OK && target.is_file)) {
    if (is_unnamed)
      drop_unnamed_file(out, unnamed);
    else
      abandon_replacement(out, file);
    if (status != UnpackStatus::READ_FAILED) report_unpack(status, nullptr, h);
    warning("%s not extracted.\n", shown.c_str());
    if (status == UnpackStatus::READ_FAILED) end_unreadable();
    record_failure();
    return;
  }
  if (report_unpack(status, &out, h) != 0) record_failure();  // the file stays, as written
  if (const int err = write_file_stamp(out, h.date, h.time); err != 0) say_set_stamp_failed(err);
  if (!is_unnamed) {
    if (!install_replacement(out, file)) cannot_create(shown);
    return;
  }
  switch (link_unnamed_file(out, unnamed)) {
    case UnnamedLink::linked: return;
    case UnnamedLink::failed: return cannot_create(shown);
    case UnnamedLink::name_taken: return name_taken(x, h, shown, out, unnamed, status);
  }
}

}  // namespace

void extract_entries(int count, char** patterns, bool to_stdout) {
  if (to_stdout) send_messages_to_error_stream();
  PatternSet set = make_pattern_set(count, patterns);
  Extraction x;
  open_archive(x.archive);
  if (options.threads > 1) {
    start_unpack_ahead(x.ahead, x.archive, ahead_of_selected(set, options.threads));
  }
  EntryHeader h;
  while (next_entry(x.archive, h)) {
    if (!select_entry(set, h.name))
      in_skip(x.archive.in, body_length(h));
    else if (to_stdout)
      print_entry(x, h);
    else
      extract_entry(x, h);
  }
  stop_unpack_ahead(x.ahead);
  close_in(x.archive.in);
  if (x.standard_out.open) close_out(x.standard_out);
  report_not_found(set);
}
