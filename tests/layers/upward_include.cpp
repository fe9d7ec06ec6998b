// Compiled only by the test Layers.HostCannotIncludeRun, which expects this file NOT to
// compile: host/ sits below run/, so run's headers are not on host's include path.
#include "host/stream.h"
#include "run/fatal.h"

void upward_call() { fatal("a host file may not call up into run/"); }
