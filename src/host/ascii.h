// ASCII upper case, the only case folding zul does: old names compare the letters a to z
// without regard to case and keep every other byte (the old system's own letters above 0x7F
// among them) as it is. Header-only, without system calls, so that every layer can use it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

// The one loop: letters a to z among the `length` bytes become A to Z in place.
inline void upper_case(char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}
inline char* upper_case(char* text) {
  upper_case(text, std::strlen(text));
  return text;
}
inline void upper_case(std::string& text) { upper_case(text.data(), text.size()); }
inline std::string upper_cased(std::string text) {
  upper_case(text);
  return text;
}
