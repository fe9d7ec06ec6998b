/*
 * Resolves the name first, then stats the result; on failure device and inode stay untouched.
 */
#include "host/identity.h"

#include <sys/stat.h>

#include "host/names.h"

bool file_identity(const std::string& name, uint64_t& device, uint64_t& inode) {
  std::string path;
  struct stat st;
  if (!resolve_existing(name, path) || ::stat(path.c_str(), &st) != 0) return false;
  device = st.st_dev;
  inode = st.st_ino;
  return true;
}
