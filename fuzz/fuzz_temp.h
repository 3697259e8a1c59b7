#pragma once
// One private temporary folder per fuzz process ($TMPDIR or /tmp), removed with
// everything in it when the process exits, so that the files a target writes
// its input to (and whatever the code under test makes beside them) do not
// pile up run after run.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

inline const std::string& JQFuzzTempFolder() {
  // Never destroyed: the removal at exit still needs the name.
  static const std::string* folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/jqfuzz-XXXXXX";
    auto* made = new std::string(::mkdtemp(pattern.data()) ? pattern : std::string());
    if (!made->empty())
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(JQFuzzTempFolder(), ec);
      });
    return made;
  }();
  return *folder;
}

// A path inside that folder.
inline std::string JQFuzzTempPath(const char* name) { return JQFuzzTempFolder() + "/" + name; }
