/*
 * Reads registry values of the game and the tool and finds the game's install folder. Both readers
 * take a key path from an executable's App Paths entry, add an optional suffix, open it below
 * HKEY_LOCAL_MACHINE and hand out a value only once its type and size fit. KVEnsureGameInstall
 * runs the settable installer when the game has no entry, then looks again.
 */
#include "app/KVInstallPaths.h"

#include <cstring>

#include "persist/KVInstallLookups.h"
#include "platform/win/JQWinRegistry.h"

namespace {

tKVStandInInstaller gInstaller = nullptr;

// The "Game Registry" text of an executable's App Paths entry, with its
// length counting the terminating zero.
bool ProductKey(const char* exe, char (&key)[kKVRegistryBuffer], uint32& lengthWithZero) {
  memset(key, 0, sizeof key);
  uint32 length = sizeof key;
  if (!ReadAppPathsEntry(exe, key, &length, nullptr, nullptr, nullptr, nullptr, nullptr)) return false;
  lengthWithZero = length + 1;
  // An empty text counts as failure; the open would otherwise reach HKEY_LOCAL_MACHINE itself or
  // the bare suffix.
  return key[0] != 0;
}

// Appends the suffix when the key and suffix together stay within 258 bytes.
bool AppendSuffix(char (&key)[kKVRegistryBuffer], uint32 lengthWithZero, const char* suffix) {
  if (!suffix) return true;
  size_t n = strlen(suffix);
  // The zero is already in lengthWithZero: a key of 200 characters counts 201, so a suffix of 57
  // fits and one of 58 fails.
  if (n + lengthWithZero > kKVRegistryBuffer - 1) return false;
  strcat(key, suffix);
  return true;
}

}  // namespace

bool ReadGameRegistryString(const char* name, cIJQString& out, const char* suffix) {
  if (!name) return false;
  char key[kKVRegistryBuffer];
  uint32 length = 0;
  if (!ProductKey(kKVGameExecutable, key, length) || !AppendSuffix(key, length, suffix)) return false;
  nJQWin::HKEY handle = nullptr;
  if (nJQWin::RegOpenKeyExA(nJQWin::HKEY_LOCAL_MACHINE, key, 0, nJQWin::KEY_READ, &handle) != nJQWin::ERROR_SUCCESS)
    return false;
  char value[kKVRegistryBuffer] = {};
  nJQWin::DWORD size = sizeof value, type = 0;
  bool ok = false;
  if (nJQWin::RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<nJQWin::BYTE*>(value), &size) ==
          nJQWin::ERROR_SUCCESS &&
      type == nJQWin::REG_SZ && size >= 1 && size < sizeof value) {
    // The stored size counts the terminating zero: "abc" has size 4 and 3 characters are assigned.
    out.AssignChars(value, size - 1);
    ok = true;
  }
  nJQWin::RegCloseKey(handle);
  return ok;
}

bool ReadToolRegistryDword(const char* name, uint32& out, const char* suffix) {
  char key[kKVRegistryBuffer];
  uint32 length = 0;
  if (!ProductKey(kKVToolExecutable, key, length) || !AppendSuffix(key, length, suffix)) return false;
  nJQWin::HKEY handle = nullptr;
  if (nJQWin::RegOpenKeyExA(nJQWin::HKEY_LOCAL_MACHINE, key, 0, nJQWin::KEY_READ, &handle) != nJQWin::ERROR_SUCCESS)
    return false;
  // Read into a local first, because a four-byte value of another type would land here too before
  // the type is tested.
  nJQWin::DWORD value = 0, size = sizeof value, type = 0;
  bool ok = nJQWin::RegQueryValueExA(handle, name, nullptr, &type, reinterpret_cast<nJQWin::BYTE*>(&value), &size) ==
                nJQWin::ERROR_SUCCESS &&
            type == nJQWin::REG_DWORD && size == sizeof value;
  if (ok) out = value;
  nJQWin::RegCloseKey(handle);
  return ok;
}

bool LookupGameInstall(cIJQString* gameKey, cIJQString* path) {
  char key[kJQRegistryTextSize] = {}, folder[kJQRegistryTextSize] = {};
  uint32 keyLength = sizeof key, folderLength = sizeof folder;
  // Both texts are read even when the caller passes null for them, so two nulls simply ask whether
  // the entry exists.
  if (!ReadAppPathsEntry(kKVGameExecutable, key, &keyLength, folder, &folderLength, nullptr, nullptr, nullptr))
    return false;
  if (gameKey) gameKey->AssignCString(key);
  if (path) path->AssignCString(folder);
  return true;
}

sint32 KVLanguageFromRegistry(uint32 number) {
  static const sint32 kTable[24] = {-1, 1, 3, 4, 5, 6, 9, 11, 7, 8, 35, 26, -1, -1, 15, 20, -1, 17, 18, 2, 16, 19, 10, 14};
  // The number is unsigned, so one bound is enough: 2 gives 3, 12 gives -1 from the table, 24
  // gives -1 from the test.
  return number < 24 ? kTable[number] : -1;
}

void KVSetStandInInstaller(tKVStandInInstaller installer) { gInstaller = installer; }
tKVStandInInstaller KVGetStandInInstaller() { return gInstaller; }

bool KVEnsureGameInstall() {
  if (LookupGameInstall(nullptr, nullptr)) return true;
  if (!gInstaller || !gInstaller()) return false;
  // The installer's own success is not enough; the entry must now be found.
  return LookupGameInstall(nullptr, nullptr);
}
