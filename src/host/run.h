// Running a command line through the command interpreter named by COMSPEC.
//
// The interpreter is started directly (fork and exec, no second shell) as
//   $COMSPEC -c "'word1' 'word2' ..."
// with every word of the command single-quoted, so that the interpreter expands nothing:
// `$ZULTEMP` stays a name. A first word `$ZULTEMP` stands for the program run has just
// written to its work file, and becomes that file's own path, `./$ZULTEMP.EXT`: it is never
// looked for among the files of the directory (another user's `$ZULTEMP.COM` beside a
// `.BAT` must never run), and its mode is never changed (run creates it executable). A
// `.BAT` holds interpreter commands and runs as the interpreter's script.
//
//   run_command("$ZULTEMP", "$ZULTEMP.BAT");  // -> /bin/sh -c "'./$ZULTEMP.BAT'"
//   run_command("BASICA $ZULTEMP");           // -> /bin/sh -c "'BASICA' '$ZULTEMP'"
#pragma once

#include <string>

// The longest command line the old interpreter took.
constexpr size_t MAX_COMMAND_LENGTH = 123;

// Runs the command with the caller's environment and waits for it; `program` is the host
// path of the work file a first word `$ZULTEMP` stands for ("": the word stays as it is).
// Result: -1 with nothing run when COMSPEC is unset or empty, the command is too long, or no
// process can be made; the error number when the interpreter cannot be started; otherwise 0
// (the exit status of what ran is not used).
int run_command(const std::string& command, const std::string& program = "");

// The interpreter's command string for a command line, `program` as above.
std::string interpreter_command(const std::string& command, const std::string& program = "");

// A word in single quotes for the interpreter: a quote inside becomes '\''.
std::string quote_word(const std::string& word);
