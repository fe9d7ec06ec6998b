#pragma once

#include <cstdint>
#include <string>

// The device and inode of the file a name resolves to (links followed); false when none.
bool file_identity(const std::string& name, uint64_t& device, uint64_t& inode);
