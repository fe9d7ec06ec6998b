// Test: not available yet.
#include "commands/commands.h"
#include "driver/fatal.h"

void test_archive() { fatal("The command is not available yet in this version of zul"); }
