/*
 * Reads environment variables, and reports or changes the current directory through old-style
 * names.
 */
#include "host/environment.h"

#include <unistd.h>

#include <cstdlib>

#include "host/names.h"

bool get_environment(const char* name, std::string& value) {
  const char* v = std::getenv(name);
  if (!v) return false;
  value = v;
  return true;
}

bool get_current_dir(std::string& dir) {
  // Given a null buffer and size 0, glibc's getcwd allocates the result, hence the free below.
  char* cwd = ::getcwd(nullptr, 0);
  if (!cwd) return false;
  std::string path = cwd;
  std::free(cwd);
  dir = "C:";
  // For example, /home/a becomes C:\home\a.
  for (char c : path) dir += (c == '/') ? '\\' : c;
  if (dir == "C:") dir = "C:\\";
  return true;
}

int change_dir(const std::string& path) {
  forget_directory_listings();
  std::string host;
  if (!resolve_existing(path, host)) return -1;
  return ::chdir(host.c_str()) == 0 ? 0 : -1;
}
