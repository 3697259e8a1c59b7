#pragma once
// The registry, kept in a text file.
//
// File: $JQ_REGISTRY_FILE when set, else $XDG_CONFIG_HOME/roomwright/registry.txt
// (XDG_CONFIG_HOME defaults to ~/.config). Tests point it elsewhere with
// JQSetRegistryFile. Every root key (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER, ...) lives
// in the one file. Key and value names compare without regard to case and keep the
// case they were made with. The file is re-read when it changed on disk and written
// on every change, under a lock file, so two processes do not lose each other's
// changes: a new file next to it is written, synced and renamed over it, and the
// folder is synced, so that a failure at any step leaves the old or the new file.
// Saving keeps every line it did not change byte for byte (comments, blank lines,
// lines it could not read, value lines whose value is unchanged with their own
// spelling and trailing text, earlier lines of a value named twice, each line's
// ending, a leading UTF-8 byte order mark); a changed value's line is written in
// this layer's form in its place, new values follow the key's last line. A
// registry file that is a symbolic link is saved to the file the link leads to,
// with that file's permission bits; a read-only file is not replaced (the change
// fails with ERROR_ACCESS_DENIED and a message). Keys and values are found
// through hashed indexes, and load and save are each one pass over the file.
//
// A file that exists but cannot be read (permissions, an I/O error, a folder) is
// never replaced: every call fails with ERROR_ACCESS_DENIED until it can be read,
// and JQGetRegistryFileProblem says why. Keys are at most 512 levels deep, as on
// Windows: deeper key lines are refused with a message (and kept in the file), and
// deeper keys are not made (ERROR_INVALID_PARAMETER).
//
// File format (UTF-8 text, one value per line, blank lines and lines starting with ';'
// ignored):
//   [HKEY_LOCAL_MACHINE\Software\HV Games\The Qels 2]
//   "DisplayName"=sz:"The Qels 2"
//   "Path"=expand:"%HOME%\\Games"
//   "Installed"=dword:00000001
//   "Blob"=hex:01,02,ff
//   @=sz:"default value"
// Inside quotes, '\\' stands for '\' and '\"' for '"'; "\n" for a line break.
#include <cstddef>
#include <memory>
#include <string>
#include "platform/win/JQWinTime.h"
#include "platform/win/JQWinTypes.h"

namespace nJQWin {

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t(0x80000000u));
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t(0x80000001u));
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t(0x80000002u));
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t(0x80000003u));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
// Access masks (accepted; a key opened for reading refuses writes with ERROR_ACCESS_DENIED).
inline constexpr DWORD KEY_QUERY_VALUE = 0x0001;
inline constexpr DWORD KEY_SET_VALUE = 0x0002;
inline constexpr DWORD KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr DWORD KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr DWORD KEY_READ = 0x20019;
inline constexpr DWORD KEY_WRITE = 0x20006;
inline constexpr DWORD KEY_ALL_ACCESS = 0xF003F;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Results are Windows error codes: ERROR_SUCCESS, ERROR_FILE_NOT_FOUND (missing key
// or value), ERROR_MORE_DATA (buffer too small; *size receives the size needed),
// ERROR_NO_MORE_ITEMS (end of an enumeration), ERROR_INVALID_HANDLE,
// ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED (key not opened for writing, or the
// file cannot be written).
// subKey: '\'-separated path below key; null or "" opens key itself again.
LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD access, HKEY* result);
LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD reserved, char* className, DWORD options, DWORD access,
                     void* security, HKEY* result, DWORD* disposition);
LONG RegCloseKey(HKEY key);
// name null or "" is the key's default value. String values are returned with their
// terminating NUL (counted in *size). data null: only *type and *size are filled.
LONG RegQueryValueExA(HKEY key, const char* name, DWORD* reserved, DWORD* type, BYTE* data, DWORD* size);
// REG_SZ / REG_EXPAND_SZ data are taken up to the first NUL or size bytes; REG_DWORD needs 4 bytes.
LONG RegSetValueExA(HKEY key, const char* name, DWORD reserved, DWORD type, const BYTE* data, DWORD size);
LONG RegDeleteValueA(HKEY key, const char* name);
// Deletes a key without sub-keys (ERROR_ACCESS_DENIED when it has some, as on Windows).
LONG RegDeleteKeyA(HKEY key, const char* subKey);
// Enumerates sub-keys in the order they were made. *nameSize: buffer size in, name
// length (without NUL) out; ERROR_MORE_DATA when the name does not fit.
LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, char* className,
                   DWORD* classSize, FILETIME* lastWrite);
// Enumerates values in the order they were made. *nameSize as above; *dataSize as in
// RegQueryValueExA (data may be null).
LONG RegEnumValueA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved, DWORD* type, BYTE* data,
                   DWORD* dataSize);
// Replaces %NAME% by the environment variable's value (unknown names stay as they are).
// Returns the length needed including the NUL; 0 on failure.
DWORD ExpandEnvironmentStringsA(const char* source, char* dest, DWORD size);

// The registry file in use, and the setter tests use (null: back to the default).
// Setting it drops every cached state; open key handles stay valid by path.
std::string JQGetRegistryFile();
void JQSetRegistryFile(const char* path);

// True when the registry file exists but cannot be read; `message` then names the
// file and the reason (the program stops with it rather than start without its keys).
bool JQGetRegistryFileProblem(std::string& message);
// True when a save of the registry file could not be made because the folder it
// goes in (or the nearest existing folder above it) cannot be written, or its
// links loop; `message` then names the folder. Asked before the first run sets
// anything up, so that nothing is made whose keys cannot be kept.
bool JQGetRegistrySaveProblem(std::string& message);

// The file operations a save goes through, one call per step, so that another file
// system (a test's that fails any one of them) can be put in.
class cIJQSaveFile {
 public:
  virtual ~cIJQSaveFile() = default;
  virtual bool Write(const void* data, std::size_t size) = 0;  // all bytes, appended
  virtual bool SetMode(unsigned mode) { (void)mode; return true; }  // permission bits (the replaced file's)
  virtual bool Sync() = 0;                                     // the bytes on disk
  virtual bool Close() = 0;
};
class cIJQSaveFileSystem {
 public:
  virtual ~cIJQSaveFileSystem() = default;
  // A new file that must not exist yet, readable and writable by its owner; null on failure.
  virtual std::unique_ptr<cIJQSaveFile> CreateNew(const std::string& path) = 0;
  // Replaces `to` atomically.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  virtual bool Remove(const std::string& path) = 0;
  virtual bool Exists(const std::string& path) = 0;
  // Makes the folder's entries (the rename) durable.
  virtual bool SyncDirectory(const std::string& directory) = 0;
};
// The host's file system (shared, never destroyed).
cIJQSaveFileSystem* JQHostSaveFileSystem();
// The file system registry saves go through (null: the host's).
void JQSetRegistryFileSystem(cIJQSaveFileSystem* fs);

}  // namespace nJQWin
