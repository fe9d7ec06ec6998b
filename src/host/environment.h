// Environment and current directory.
#pragma once

#include <string>

// The variable's value (exact, case-sensitive name); false when it is not set.
bool get_environment(const char* name, std::string& value);
// The current directory as the old system wrote it: drive letter, colon, backslash, then the
// host path from the root with `\` separators ("C:\" alone for the root). False on failure.
bool get_current_dir(std::string& dir);
// Makes a directory current (old-style names accepted); 0 on success, -1 on failure.
int change_dir(const std::string& path);
