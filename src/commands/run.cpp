// Run (R): each selected .BAS, .BAT, .COM or .EXE entry is unpacked into a work file in the
// current directory, run through the command interpreter, and deleted again.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "archive/entry_header.h"
#include "commands/unpack_entry.h"
#include "commands/commands.h"
#include "commands/entries.h"
#include "commands/select.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "host/environment.h"
#include "host/files.h"
#include "host/names.h"
#include "host/run.h"
#include "host/work_file.h"

namespace {

// The command for a work file, or null when the entry's kind cannot be run.
const char* run_command_for(const std::string& work_name) {
  if (work_name == "$ZULTEMP.BAS") return "BASICA $ZULTEMP";
  if (work_name == "$ZULTEMP.BAT" || work_name == "$ZULTEMP.COM" || work_name == "$ZULTEMP.EXE")
    return "$ZULTEMP";
  return nullptr;
}

void run_entry(Unpacker& u, InStream& archive, const EntryHeader& h) {
  const std::string work_name = merge_name("$ZULTEMP", h.name);
  const char* command = run_command_for(work_name);
  if (!command) {
    warning("File %s is not a .BAS, .BAT, .COM, or .EXE\n", printable_name(h.name).c_str());
    record_failure();  // selected to run, and not run
    in_skip(archive, body_length(h));
    return;
  }
  // The archive itself may stand under the work name; even with warnings off it is never
  // overwritten.
  if ((options.warn && file_exists(work_name)) || same_file(work_name, options.paths.archive_file))
    fatal("Temporary file %s already exists", work_name.c_str());
  // A program is started by its own path, never looked for by name; all the same, a file
  // under any name a search for it would have tried (any case) that is not a work file of
  // this user is refused, with warnings off too: it is someone else's.
  const bool executed = std::strcmp(command, "$ZULTEMP") == 0;
  const unsigned mode = executed ? WORK_PROGRAM_MODE : WORK_FILE_MODE;
  const std::vector<std::string> searched =
      executed ? std::vector<std::string>{"$ZULTEMP.COM", "$ZULTEMP.EXE", "$ZULTEMP.BAT"}
               : std::vector<std::string>{work_name};
  const std::string foreign = find_foreign_work_file(searched, mode, work_name);
  if (!foreign.empty()) fatal("Temporary file %s already exists", foreign.c_str());
  // The command line names the work file, so a zul running another entry under the same name
  // is waited for rather than avoided.
  WorkFile w;
  if (!create_work_file(w, work_name, WorkNameBusy::WAIT, mode)) {
    if (w.foreign) fatal("Temporary file %s already exists", work_name.c_str());
    fatal("Unable to create temporary file %s", work_name.c_str());
  }
  OutStream& work = w.out;
  note("Invoking file: %s\n", printable_name(h.name).c_str());
  std::string dir;
  const bool have_dir = get_current_dir(dir);
  const int result = unpack_entry(u, archive, &work, h);
  finish_writing_work_file(w);
  end_if_write_failed();  // a work file not wholly written is never run
  if (result != 0) {
    record_failure();  // a damaged entry is not run
  } else {
    // Nothing started (no COMSPEC, a command line too long, no interpreter): not run.
    if (run_command(command, w.path) != 0) record_failure();
    // The program may leave another directory current: the work file is deleted from the
    // one it was made in. The old-style name of a directory does not always lead back to it
    // (a `\` inside a host name reads as a separator), so it is only used when the
    // directory really changed.
    std::string now;
    if (have_dir && !(get_current_dir(now) && now == dir)) change_dir(dir);
  }
  if (remove_work_file(w) != 0) warning("Cannot unsave temporary file %s\n", work_name.c_str());
}

}  // namespace

void run_entries(int count, char** patterns) {
  // A pattern without an extension selects every extension: PROG is PROG.*.
  std::vector<std::string> completed;
  std::vector<char*> words;
  completed.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) completed.push_back(merge_name(patterns[i], ".*"));
  for (std::string& c : completed) words.push_back(c.data());
  PatternSet set = make_pattern_set(count, words.data());
  ArchiveReader archive;
  open_archive(archive);
  const auto unpacker = make_unpacker();
  unpacker->threads = options.threads;
  EntryHeader h;
  while (next_entry(archive, h)) {
    if (select_entry(set, h.name))
      run_entry(*unpacker, archive.in, h);
    else
      in_skip(archive.in, body_length(h));
  }
  close_in(archive.in);
  report_not_found(set, patterns);
}
