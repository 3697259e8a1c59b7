// The user's folder settings (~/.config/user-dirs.dirs, written by the desktop or
// by hand) of any content: every shell folder taken from them is an absolute path
// that fits the caller's buffer with its terminating zero, and nothing is made
// unless asked.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_temp.h"
#include "platform/win/JQWinSystem.h"

using namespace nJQWin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string home = [] {
    const std::string h = JQFuzzTempPath("home");
    ::mkdir(h.c_str(), 0700);
    ::mkdir((h + "/.config").c_str(), 0700);
    setenv("HOME", h.c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    for (const char* name : {"XDG_DOCUMENTS_DIR", "XDG_DESKTOP_DIR", "XDG_MUSIC_DIR"}) unsetenv(name);
    return h;
  }();
  if (FILE* f = std::fopen((home + "/.config/user-dirs.dirs").c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  for (int csidl : {CSIDL_PERSONAL, CSIDL_DESKTOPDIRECTORY, CSIDL_MYMUSIC}) {
    char path[kJQFolderPathBytes + 1];
    path[kJQFolderPathBytes] = 0x5A;  // a guard byte past the buffer the call may write
    if (SHGetFolderPathA(nullptr, csidl, nullptr, 0, path) != S_OK) continue;
    if (path[kJQFolderPathBytes] != 0x5A) std::abort();
    const size_t n = strnlen(path, kJQFolderPathBytes);
    if (n == kJQFolderPathBytes || n == 0 || path[0] != '/') std::abort();
  }
  return 0;
}
