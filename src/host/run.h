// Running a command line through the command interpreter named by COMSPEC.
//
// The interpreter is started directly (fork and exec, no second shell) as
//   $COMSPEC -c "'word1' 'word2' ..."
// with every word of the command single-quoted, so that the interpreter expands nothing:
// `$ZULTEMP` stays a name. A first word `$ZULTEMP` names the run work file in the current
// directory, found as the old interpreter found a bare command: `$ZULTEMP.COM`, then `.EXE`,
// then `.BAT`; it becomes `./$ZULTEMP.EXT`, made executable for its owner. A `.BAT` holds
// interpreter commands and runs as the interpreter's script.
//
//   run_command("$ZULTEMP");         // -> /bin/sh -c "'./$ZULTEMP.BAT'"
//   run_command("BASICA $ZULTEMP");  // -> /bin/sh -c "'BASICA' '$ZULTEMP'"
#pragma once

#include <string>

// The longest command line the old interpreter took.
constexpr size_t MAX_COMMAND_LENGTH = 123;

// Runs the command with the caller's environment and waits for it. Result: -1 with nothing
// run when COMSPEC is unset or empty, the command is too long, or no process can be made;
// the error number when the interpreter cannot be started; otherwise 0 (the exit status of
// what ran is not used).
int run_command(const std::string& command);

// The interpreter's command string for a command line (with the `$ZULTEMP` lookup above,
// which makes the work file executable).
std::string interpreter_command(const std::string& command);

// A word in single quotes for the interpreter: a quote inside becomes '\''.
std::string quote_word(const std::string& word);
