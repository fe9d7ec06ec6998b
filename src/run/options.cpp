#include "run/options.h"

#include "base/names.h"

Options options;
