/*
 * Answers Win32-style questions about the process, its user and the machine from Linux sources:
 * environment variables, /proc, the password database and the XDG folder settings. Several calls
 * report failure through SetLastError with a zero or FALSE result, while the shell folder and GUID
 * calls return an HRESULT. Folder lookups build on JQHomeDirectory, go through UserDir or XdgBase,
 * and can end by creating the directory. The debug hook and its user pointer are a pair of atomics
 * that JQSetDebugOutputHook writes and OutputDebugStringA reads on whichever thread calls it.
 */
#include "platform/win/JQWinSystem.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/win/JQWinFile.h"
#include "platform/win/JQWinInternal.h"

namespace nJQWin {

namespace {
std::mutex gEnvLock;  // setenv/getenv are not safe against each other

std::atomic<JQDebugOutputHook> gDebugHook{nullptr};
std::atomic<void*> gDebugHookUser{nullptr};

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A folder from ~/.config/user-dirs.dirs (XDG_<NAME>_DIR="$HOME/..."), else home + fallback.
std::string UserDir(const char* key, const char* fallback) {
  // The environment variable wins over user-dirs.dirs, and the fallback comes last. A relative
  // path from either source is passed over.
  std::string home = JQHomeDirectory();
  std::string env = Env((std::string("XDG_") + key + "_DIR").c_str());
  if (!env.empty() && env[0] == '/') return env;
  std::string cfg = Env("XDG_CONFIG_HOME");
  if (cfg.empty() || cfg[0] != '/') cfg = home + "/.config";
  std::ifstream in(cfg + "/user-dirs.dirs");
  std::string line, prefix = std::string("XDG_") + key + "_DIR=";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string v = line.substr(prefix.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With home "/home/u", the value "$HOME/Music" becomes "/home/u" plus "/Music"; the 5 is the
    // length of "$HOME".
    if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
    // An entry that points at the home folder itself marks a disabled folder in user-dirs.dirs, so
    // it is not accepted; the search goes on and may end at the fallback.
    if (!v.empty() && v[0] == '/' && v != home && v != home + "/") return v;
  }
  return home + "/" + fallback;
}

std::string XdgBase(const char* var, const char* fallback) {
  std::string v = Env(var);
  // The XDG base directory rules demand absolute paths, so a relative value is treated like an
  // unset one.
  if (!v.empty() && v[0] == '/') return v;
  return JQHomeDirectory() + "/" + fallback;
}
}  // namespace

DWORD GetEnvironmentVariableA(const char* name, char* buffer, DWORD size) {
  std::lock_guard lk(gEnvLock);
  const char* v = name ? std::getenv(name) : nullptr;
  if (!v) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  std::size_t len = std::strlen(v);
  // For the value "abc", size 3 returns 4 and copies nothing, while size 4 copies all four bytes
  // and returns 3. A null buffer therefore works as a size query.
  if (!buffer || len + 1 > size) return static_cast<DWORD>(len + 1);
  std::memcpy(buffer, v, len + 1);
  return static_cast<DWORD>(len);
}

BOOL SetEnvironmentVariableA(const char* name, const char* value) {
  if (!name || !*name || std::strchr(name, '=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard lk(gEnvLock);
  // The 1 makes setenv replace an existing value; with 0 it would keep the old one and still
  // report success.
  int rc = value ? ::setenv(name, value, 1) : ::unsetenv(name);
  if (rc != 0) {
    SetLastError(ErrorFromErrno(errno));
    return FALSE;
  }
  return TRUE;
}

DWORD GetModuleFileNameA(HINSTANCE module, char* buffer, DWORD size) {
  if (module && module != GetModuleHandleA(nullptr)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  char path[4096];
  // readlink adds no terminating zero, so one byte is held back for the one written below.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) {
    SetLastError(ErrorFromErrno(errno));
    return 0;
  }
  path[n] = 0;
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // A 10-byte path needs size 11. With size 10 the caller gets 9 bytes plus the zero and the
  // result 10, so a result equal to size means the path was cut.
  if (static_cast<DWORD>(n) + 1 > size) {
    std::memcpy(buffer, path, size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(buffer, path, static_cast<std::size_t>(n) + 1);
  // Clears an error left by an earlier call, so that a caller checking the last error does not
  // mistake a full copy for a cut one.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(n);
}

HINSTANCE GetModuleHandleA(const char* name) {
  // Just the address matters: it is non-null and stays the same for the life of the process, which
  // lets GetModuleFileNameA compare handles.
  static char token;
  return name ? nullptr : &token;
}

std::string JQHomeDirectory() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

BOOL GetUserNameA(char* buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string name;
  passwd pw;
  passwd* result = nullptr;
  char buf[4096];
  // The strings in pw point into buf, so the name is copied out while buf is still in scope.
  if (::getpwuid_r(::getuid(), &pw, buf, sizeof buf, &result) == 0 && result && result->pw_name)
    name = result->pw_name;
  if (name.empty()) name = Env("USER");
  if (name.empty()) name = "user";
  DWORD needed = static_cast<DWORD>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return TRUE;
}

BOOL GetComputerNameA(char* buffer, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts it
  // without adding a zero.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) != 0) std::strcpy(host, "localhost");
  std::size_t len = std::strlen(host);
  if (!buffer || *size < len + 1) {
    *size = static_cast<DWORD>(len + 1);
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, host, len + 1);
  *size = static_cast<DWORD>(len);
  return TRUE;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, char* path) {
  if (!path) return E_INVALIDARG;
  std::string dir;
  // The low byte holds the folder id and the flags sit above it: 0x801A is CSIDL_FLAG_CREATE with
  // id 26, CSIDL_APPDATA.
  switch (csidl & 0xFF) {
    case CSIDL_PERSONAL:
    case CSIDL_COMMON_DOCUMENTS: dir = UserDir("DOCUMENTS", "Documents"); break;
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DESKTOPDIRECTORY: dir = UserDir("DESKTOP", "Desktop"); break;
    case CSIDL_APPDATA: dir = XdgBase("XDG_CONFIG_HOME", ".config"); break;
    case CSIDL_LOCAL_APPDATA:
    case CSIDL_COMMON_APPDATA: dir = XdgBase("XDG_DATA_HOME", ".local/share"); break;
    case CSIDL_MYMUSIC:
    case CSIDL_COMMON_MUSIC: dir = UserDir("MUSIC", "Music"); break;
    case CSIDL_PROGRAMS:
    case CSIDL_COMMON_PROGRAMS: dir = XdgBase("XDG_DATA_HOME", ".local/share") + "/applications"; break;
    case CSIDL_FONTS: dir = "/usr/share/fonts"; break;
    default: path[0] = 0; return csidl == CSIDL_BITBUCKET ? E_FAIL : E_INVALIDARG;
  }
  // Checked before the folder is created, so a path too long to return leaves nothing behind on
  // disk.
  if (dir.size() + 1 > kJQFolderPathBytes) return E_FAIL;
  if (csidl & CSIDL_FLAG_CREATE) {
    int rc = SHCreateDirectoryExA(nullptr, dir.c_str(), nullptr);
    // A folder that is already there is the normal case for repeated calls, so it counts as
    // success.
    if (rc != static_cast<int>(ERROR_SUCCESS) && rc != static_cast<int>(ERROR_ALREADY_EXISTS)) return E_FAIL;
  }
  std::memcpy(path, dir.c_str(), dir.size() + 1);
  return S_OK;
}

DWORD GetWindowsDirectoryA(char* buffer, DWORD size) {
  static const char kDir[] = "/usr/share";
  // sizeof counts the terminating zero: a buffer that is too small gets 11 back, a successful copy
  // returns 10.
  if (!buffer || size < sizeof kDir) return sizeof kDir;
  std::memcpy(buffer, kDir, sizeof kDir);
  return sizeof kDir - 1;
}

HRESULT CoCreateGuid(GUID* out) {
  if (!out) return E_INVALIDARG;
  BYTE b[16];
  std::size_t got = 0;
  // getrandom may be interrupted or deliver fewer bytes than asked, so the loop carries on from
  // what it already has.
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return E_FAIL;
    got += static_cast<std::size_t>(n);
  }
  // The top four bits are replaced and the rest stay random: 0xFF becomes 0x4F here, and 0xFF
  // becomes 0xBF in the variant byte.
  b[6] = static_cast<BYTE>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<BYTE>((b[8] & 0x3F) | 0x80);  // variant 1
  // Bytes are joined most significant first, so the version digit lands in the top four bits of
  // Data3 whatever the machine's byte order.
  out->Data1 = (DWORD(b[0]) << 24) | (DWORD(b[1]) << 16) | (DWORD(b[2]) << 8) | b[3];
  out->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  out->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(out->Data4, b + 8, 8);
  return S_OK;
}

// Packs to 0x1DB10106, which reads as version 6.1, build 7601.
DWORD GetVersion() { return (7601u << 16) | (1u << 8) | 6u; }

void OutputDebugStringA(const char* text) {
  if (!text) return;
  // A debugger shows each text as a message of its own. On stderr a text
  // without a line end (a trace's has none) would run into whatever is
  // written next, so each one ends its line; the hook gets the text as given.
  const size_t length = std::strlen(text);
  // Holds the stream across the separate writes, so text from another thread cannot land between a
  // message and its line end.
  flockfile(stderr);
  std::fputs(text, stderr);
  if (length && text[length - 1] != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
  funlockfile(stderr);
  if (JQDebugOutputHook hook = gDebugHook.load()) hook(text, gDebugHookUser.load());
}

void JQSetDebugOutputHook(JQDebugOutputHook hook, void* user) {
  // The user pointer is stored before the hook, so a thread that loads the newly set hook finds
  // its pointer already in place.
  gDebugHookUser = user;
  gDebugHook = hook;
}

BOOL IsDebuggerPresent() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    // The number after the label is the tracer's process id, and 0 means none; atoi skips the tab
    // in between.
    if (line.compare(0, 10, "TracerPid:") == 0) return std::atoi(line.c_str() + 10) != 0 ? TRUE : FALSE;
  }
  return FALSE;
}

void ExitProcess(UINT code) {
  // _exit does not flush stdio, so buffered output would be lost without this.
  std::fflush(nullptr);
  ::_exit(static_cast<int>(code));
}

}  // namespace nJQWin
