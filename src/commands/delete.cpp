// Delete: not available yet.
#include "commands/commands.h"
#include "driver/fatal.h"

void delete_entries(int, char**) { fatal("The command is not available yet in this version of zul"); }
