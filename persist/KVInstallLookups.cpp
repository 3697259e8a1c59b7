/*
 * Reads installation details from the registry under HKEY_LOCAL_MACHINE.
 * GetInstalledExpansionPaths first gets the list of names from the game's key, then looks up each
 * name's App Paths entry for its path and installed flag. Results are arrays of heap buffers that
 * the caller owns, and text is cut to fit its buffer and terminated.
 */
#include "persist/KVInstallLookups.h"

#include <cstdio>
#include <cstring>

#include "platform/win/JQWinRegistry.h"

namespace {

// Reads one value into a caller's buffer, terminated inside the buffer.
bool QueryText(nJQWin::HKEY key, const char* name, char* buffer, uint32* length) {
  // A value the caller did not ask for counts as success, so it does not lower the combined
  // result.
  if (!buffer || !length || *length == 0) return true;
  memset(buffer, 0, *length);
  nJQWin::DWORD size = *length;
  nJQWin::DWORD type = 0;
  nJQWin::LONG r = nJQWin::RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<nJQWin::BYTE*>(buffer), &size);
  buffer[*length - 1] = 0;
  if (r != nJQWin::ERROR_SUCCESS) return false;
  // Registry text may come without a terminator, so one is forced inside the buffer. With a
  // capacity of 4 and the bytes "abcd", size drops from 4 to 3, the text becomes "abc" and the
  // length 3.
  if (size >= *length) size = *length - 1;
  buffer[size] = 0;
  *length = uint32(strlen(buffer));
  return true;
}

}  // namespace

bool ReadAppPathsEntry(const char* exe, char* gameKey, uint32* gameKeyLength, char* path, uint32* pathLength,
                       char* fullPath, uint32* fullPathLength, uint32* installed) {
  if (!exe) return false;
  char keyName[kJQRegistryTextSize];
  int n = snprintf(keyName, sizeof keyName, "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\%s", exe);
  if (n < 0 || n >= int(sizeof keyName)) return false;  // a name too long for the key is refused
  nJQWin::HKEY key = nullptr;
  if (nJQWin::RegOpenKeyExA(nJQWin::HKEY_LOCAL_MACHINE, keyName, 0, nJQWin::KEY_READ, &key) != nJQWin::ERROR_SUCCESS)
    return false;
  bool ok = true;
  // The call stands left of &&, so the remaining values are still read after one has failed.
  ok = QueryText(key, "Game Registry", gameKey, gameKeyLength) && ok;
  ok = QueryText(key, "Path", path, pathLength) && ok;
  // A null name reads the key's default value.
  ok = QueryText(key, nullptr, fullPath, fullPathLength) && ok;
  if (installed) {
    *installed = 0;
    nJQWin::DWORD value = 0, size = sizeof value, type = 0;
    if (nJQWin::RegQueryValueExA(key, "Installed", nullptr, &type, reinterpret_cast<nJQWin::BYTE*>(&value), &size) ==
        nJQWin::ERROR_SUCCESS)
      *installed = value;
    else
      ok = false;
  }
  nJQWin::RegCloseKey(key);
  return ok;
}

bool ReadInstalledExpansionNames(const char* gameKey, char*** names, uint32* count, uint32 minimum) {
  if (!gameKey || !names || !count) return false;
  nJQWin::HKEY key = nullptr;
  if (nJQWin::RegOpenKeyExA(nJQWin::HKEY_LOCAL_MACHINE, gameKey, 0, nJQWin::KEY_READ | nJQWin::KEY_SET_VALUE, &key) !=
      nJQWin::ERROR_SUCCESS)
    return false;
  char buffer[1024] = {};
  nJQWin::DWORD size = sizeof buffer, type = 0;
  nJQWin::LONG r = nJQWin::RegQueryValueExA(key, "EPsInstalled", nullptr, &type, reinterpret_cast<nJQWin::BYTE*>(buffer),
                                            &size);
  nJQWin::RegCloseKey(key);
  if (r != nJQWin::ERROR_SUCCESS) return false;
  buffer[sizeof buffer - 1] = 0;
  uint32 items = 0;
  // One more name than there are commas: "A,B,C" gives 3. A value holding just a terminator gives
  // one empty name, a value of zero bytes none.
  if (size > 0) {
    items = 1;
    for (const char* p = buffer; *p; ++p)
      if (*p == ',') ++items;
  }
  // The count handed out is items, not slots. With 2 names and a minimum of 5, five buffers exist
  // but the count is 2, so the caller must free by the larger number.
  const uint32 slots = items > minimum ? items : minimum;
  char** array = new char*[slots ? slots : 1];
  for (uint32 i = 0; i < slots; ++i) array[i] = new char[kJQRegistryTextSize]();
  const char* p = buffer;
  for (uint32 i = 0; i < items; ++i) {
    const char* comma = strchr(p, ',');
    size_t len = comma ? size_t(comma - p) : strlen(p);
    // An overlong name is cut, keeping the last zero byte as its terminator.
    if (len >= kJQRegistryTextSize) len = kJQRegistryTextSize - 1;
    memcpy(array[i], p, len);
    p = comma ? comma + 1 : p + strlen(p);
  }
  *names = array;
  *count = items;
  return true;
}

bool GetInstalledExpansionPaths(const char* gameKey, char*** paths, uint32* count) {
  if (!paths || !count) return false;
  char** names = nullptr;
  uint32 n = 0;
  // With a minimum of 0 there are exactly n buffers, so the loop below frees them all.
  if (!ReadInstalledExpansionNames(gameKey, &names, &n, 0)) {
    *paths = nullptr;
    return false;
  }
  char** out = new char*[n ? n : 1];
  for (uint32 i = 0; i < n; ++i) {
    char* buffer = new char[kJQRegistryTextSize]();
    uint32 length = kJQRegistryTextSize, installed = 0;
    if (names[i][0]) ReadAppPathsEntry(names[i], nullptr, nullptr, buffer, &length, nullptr, nullptr, &installed);
    // The installed flag decides, not the look-up's result: it stays 0 when the key cannot be
    // opened, and the slot becomes null.
    if (installed == 0 || !names[i][0]) {
      delete[] buffer;
      buffer = nullptr;
    }
    out[i] = buffer;
    delete[] names[i];
  }
  delete[] names;
  *paths = out;
  *count = n;
  return true;
}

void FreeRegistryTextArray(char** array, uint32 count) {
  if (!array) return;
  // Null elements, as left for expansions that are not installed, are fine for delete[].
  for (uint32 i = 0; i < count; ++i) delete[] array[i];
  delete[] array;
}
