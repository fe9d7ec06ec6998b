// Command line and dispatch: splits nothing (POSIX hands the words over split) and takes
// every word there is (the old system's 127-byte command tail does not exist here), reads
// ZULTEMP, upper-cases the words (keeping each as typed for finding files on this host),
// builds the archive names, reads the command word's letters into Options and calls
// exactly one command routine.
#include "cli/driver.h"

#include <cstring>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "run/fatal.h"
#include "base/names.h"
#include "run/options.h"
#include "cli/usage.h"
#include "host/cleanup.h"
#include "host/cpus.h"
#include "host/spool.h"
#include "host/environment.h"

namespace {

constexpr const char* COMMAND_LETTERS = "AMUFDXEPLVTCR";

bool has_extension(const std::string& path, const char* ext) {
  NameParts parts = split_name(path);
  return parts.extension == ext;
}

// Commands that rewrite the archive must not be given a name whose new or backup name would
// be the archive itself.
bool rewrites_archive(char letter) { return std::strchr("AMUFDC", letter) != nullptr; }

void dispatch(char letter, int count, char** patterns, char** typed) {
  switch (letter) {
    case 'A': add_files(count, patterns, typed, AddMode::ADD); break;
    case 'M': add_files(count, patterns, typed, AddMode::MOVE); break;
    case 'U': add_files(count, patterns, typed, AddMode::UPDATE); break;
    case 'F': add_files(count, patterns, typed, AddMode::FRESHEN); break;
    case 'D': delete_entries(count, patterns); break;
    case 'E':
    case 'X': extract_entries(count, patterns, false); break;
    case 'P': extract_entries(count, patterns, true); break;
    case 'R': run_entries(count, patterns); break;
    case 'V': options.verbose_list = true; list_archive(count, patterns); break;
    case 'L': list_archive(count, patterns); break;
    case 'T': test_archive(); break;
    case 'C': convert_entries(count, patterns); break;
  }
}

// The archive name "-": standard input for the commands that only read the archive in order
// (list, test, extract, print), standard output for a new archive made by add. Every other
// command needs the archive as a file: to replace it (m, u, f, d, c), or beside the entries
// it runs (r).
void use_standard_streams(char letter) {
  if (std::strchr("LVTXEP", letter)) {
    const std::string copy = copy_standard_input();
    if (copy.empty()) fatal("Cannot read archive: -");
    options.paths.archive_path.assign(1, '-');  // as messages name it
    options.paths.archive_file = copy;
  } else if (letter == 'A') {
    options.archive_to_stdout = true;
    options.paths.archive_path.assign(1, '-');  // as messages name it
    // Standard output carries the archive alone, as it carries P's entries.
    send_messages_to_error_stream();
  } else if (letter == 'R') {
    fatal("Cannot run from -: R takes its archive from a file");
  } else {
    fatal("Cannot rewrite -: an archive on standard input cannot be replaced");
  }
}

}  // namespace

int zul_main(int word_count, char** words) {
  // The two words a user of any program tries first. As command words both were refused
  // ("H is an unknown command", "Cannot mix V and E"), so no command changes meaning.
  if (word_count >= 1 && std::strcmp(words[0], "--help") == 0) {
    print_usage();
    return 0;
  }
  if (word_count >= 1 && std::strcmp(words[0], "--version") == 0) {
    print_version();
    return 0;
  }
  if (word_count < 2) {
    print_usage();
    return EXIT_USAGE;
  }
  install_signal_cleanup();
  options.temp_dir_set = get_environment("ZULTEMP", options.temp_dir);
  std::string threads;
  options.threads = thread_count_from(get_environment("ZULTHREADS", threads) ? threads.c_str() : nullptr,
                                      usable_cpus());
  // Undocumented, for tests: how long a pass lasts before its progress shows, in ms.
  std::string delay;
  if (get_environment("ZULPROGRESSMS", delay))
    options.progress_delay_ms = progress_delay_from(delay.c_str(), PROGRESS_DELAY_MS);
  // The old program's logic (stored names, messages, derived names) sees upper case; the
  // words as typed are what the host tries first when it looks for a file.
  std::vector<std::string> typed(words, words + word_count);
  std::vector<char*> typed_words;
  for (std::string& w : typed) typed_words.push_back(w.data());
  for (int i = 0; i < word_count; ++i) upper_case(words[i]);
  set_archive_paths(options.paths, words[1], typed_words[1]);

  char letter = 0;
  for (const char* p = words[0]; *p; ++p) {
    char c = *p;
    if (std::strchr(COMMAND_LETTERS, c) && c != 0) {
      if (letter) fatal("Cannot mix %c and %c", letter, c);
      letter = c;
    } else if (c == 'B') {
      options.keep_backup = true;
    } else if (c == 'W') {
      options.warn = false;
    } else if (c == 'N') {
      options.note = false;
    } else if (c == 'S') {
      options.store_only = true;
    } else if (c == 'K') {
      options.totals_only = true;
    } else if (c != '-' && c != '/') {
      fatal("%c is an unknown command", c);
    }
  }
  if (!letter) fatal("I have nothing to do!");
  if (std::strcmp(typed_words[1], "-") == 0) use_standard_streams(letter);

  int count = word_count - 2;
  char** patterns = words + 2;
  if (rewrites_archive(letter) && !options.archive_to_stdout && (has_extension(options.paths.archive_path, ".$$$") ||
                                   has_extension(options.paths.archive_path, ".BAK")))
    fatal("Invalid archive name: %s", options.paths.archive_path.c_str());

  dispatch(letter, count, patterns, typed_words.data() + 2);
  return command_exit_code();
}
