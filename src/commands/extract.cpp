// Extract (X, E) and print (P): selected entries into files of the current directory, with
// their stamps, or to standard output followed by a form feed. The archive is only read.
#include <cstdio>
#include <cstring>
#include <memory>

#include "archive/entry_header.h"
#include "archive/unpack.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/select.h"
#include "base/fatal.h"
#include "base/names.h"
#include "base/options.h"
#include "host/ascii.h"
#include "host/files.h"
#include "host/names.h"
#include "host/stamp.h"
#include "host/stream.h"

namespace {

OutStream standard_out;

// Extraction never writes outside the current directory: an entry name that carries a
// directory or drive, or names the directory itself, is not created. Nor is a name with
// control bytes, which no listing or terminal shows as it is.
bool safe_entry_name(const char* name) {
  if (name[0] == 0 || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  for (const char* p = name; *p; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

// True when the file at the target is the archive being read (an entry named like the
// archive, extracted in the archive's directory): writing it would destroy the archive.
bool is_archive(const ExtractTarget& t) {
  uint64_t device, inode;
  return t.is_file && in_identity(archive_in, device, inode) && device == t.device &&
         inode == t.inode;
}

// Asks until the answer begins with Y or N; the end of standard input counts as N.
bool may_overwrite(const char* name) {
  say("WARNING: File %s already exists!", printable_name(name).c_str());
  for (;;) {
    say("  Overwrite it (y/n)? ");
    std::fflush(stdout);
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
void print_entry(Unpacker& u, const EntryHeader& h) {
  if (!standard_out.open) open_stdout(standard_out);
  if (unpack_entry(u, archive_in, &standard_out, h) != 0) record_failure();
  put_byte(standard_out, '\f');
  out_flush(standard_out);
}

void not_created(const EntryHeader& h) {
  warning("Cannot create %s\n", printable_name(h.name).c_str());
  record_failure();
  in_skip(archive_in, body_length(h));
}

void extract_entry(Unpacker& u, const EntryHeader& h) {
  const std::string shown = printable_name(h.name);
  note("Extracting file: %s\n", shown.c_str());
  if (!safe_entry_name(h.name)) return not_created(h);
  ExtractTarget target = resolve_for_extract(h.name);
  if (is_archive(target)) return not_created(h);
  if (options.warn && target.is_file && !may_overwrite(h.name)) {
    say("%s not extracted.\n", shown.c_str());
    in_skip(archive_in, body_length(h));
    return;
  }
  // The entry is written beside the name and renamed over it once complete and stamped.
  OutStream out;
  Replacement file;
  if (!create_replacement(out, file, target)) return not_created(h);
  if (unpack_entry(u, archive_in, &out, h) != 0) record_failure();  // the file stays, as written
  set_file_stamp(out, h.date, h.time);
  if (!install_replacement(out, file)) {
    warning("Cannot create %s\n", shown.c_str());
    record_failure();
  }
}

}  // namespace

void extract_entries(int count, char** patterns, bool to_stdout) {
  if (to_stdout) send_messages_to_error_stream();
  PatternSet set = make_pattern_set(count, patterns);
  open_archive();
  const auto unpacker = std::unique_ptr<Unpacker>(new Unpacker);
  EntryHeader h;
  while (next_entry(h)) {
    if (!select_entry(set, h.name))
      in_skip(archive_in, body_length(h));
    else if (to_stdout)
      print_entry(*unpacker, h);
    else
      extract_entry(*unpacker, h);
  }
  close_archive();
  if (standard_out.open) close_out(standard_out);
  report_not_found(set);
}
