// Add, move, update and freshen: not available yet.
#include "commands/commands.h"
#include "driver/fatal.h"

void add_files(int, char**, bool, bool, bool) { fatal("The command is not available yet in this version of zul"); }
