// The registry file is text the user may edit: reading any content must neither crash
// nor lose what it could read when the registry is written back.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_temp.h"
#include "platform/win/JQWinRegistry.h"

using namespace nJQWin;

namespace {

void Walk(HKEY key, int depth) {
  char name[256];
  BYTE data[64];
  for (DWORD i = 0;; ++i) {
    DWORD n = sizeof name, type = 0, size = sizeof data;
    if (RegEnumValueA(key, i, name, &n, nullptr, &type, data, &size) == static_cast<LONG>(ERROR_NO_MORE_ITEMS)) break;
    if (i > 1000) break;
  }
  if (depth > 8) return;
  for (DWORD i = 0; i < 1000; ++i) {
    DWORD n = sizeof name;
    if (RegEnumKeyExA(key, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY sub = nullptr;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) == ERROR_SUCCESS) {
      Walk(sub, depth + 1);
      RegCloseKey(sub);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The registry's lock file and new file are made beside it, in the same folder.
  static const std::string path = JQFuzzTempPath("registry.txt");
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  JQSetRegistryFile(path.c_str());
  const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
  for (HKEY root : roots) Walk(root, 0);
  // Writing back goes through the writer and a second read of its output.
  HKEY k = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Fuzz", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) ==
      ERROR_SUCCESS) {
    DWORD v = 1;
    RegSetValueExA(k, "v", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4);
    RegCloseKey(k);
  }
  JQSetRegistryFile(path.c_str());
  Walk(HKEY_LOCAL_MACHINE, 0);
  return 0;
}
