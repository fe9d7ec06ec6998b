// Extract and print: not available yet.
#include "commands/commands.h"
#include "driver/fatal.h"

void extract_entries(int, char**, bool) { fatal("The command is not available yet in this version of zul"); }
