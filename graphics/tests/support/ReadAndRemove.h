// Test files read back whole.
#pragma once

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace nGraphicsTest {

// The bytes of the file `name`, which is then deleted.
inline std::vector<char> ReadAndRemove(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::vector<char> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  std::remove(name.c_str());
  return file;
}

}  // namespace nGraphicsTest
