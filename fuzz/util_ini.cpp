// Reads arbitrary bytes as an ini file: lookups, enumeration, and a rewrite
// of one key, which must leave the file readable with the new value.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_temp.h"
#include "framework/core/JQString.h"
#include "framework/util/JQIniFile.h"

namespace {

const std::string& FuzzPath() {
  static const std::string path = JQFuzzTempPath("settings.ini");
  return path;
}

void Ignore(const cIJQString&, const cIJQString&, void*) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = FuzzPath();
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return 0;
  std::fwrite(data, 1, size, file);
  std::fclose(file);
  {
    cJQIniFile ini(path.c_str());
    cJQString value;
    ini.GetValue("A", "k", value);
    ini.EnumerateSections(Ignore, nullptr);
    ini.EnumerateSection("A", Ignore, nullptr);
    uint8 bytes[8];
    ini.GetBinary("A", "k", bytes, sizeof(bytes));
    if (ini.SetValue("A", "k", "fuzzed")) {
      cJQIniFile again(path.c_str());
      ini.CloseFile();
      if (!again.GetValue("A", "k", value) || !(value == "fuzzed")) std::abort();
    }
  }
  return 0;
}
