#pragma once
// Small helpers shared by the persistence system's source files.
#include <string>

namespace nKVPersistSystem {

// The text with its ASCII letters lower-cased.
inline std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace nKVPersistSystem
